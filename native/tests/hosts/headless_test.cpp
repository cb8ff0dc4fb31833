#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "hosts/headless/headless_platform.h"
#include "hosts/headless/http_server.h"
#include "shell/context.h"
#include "shell/protocol.h"
#include "testing/sockets.h"
#include "testing/wait_for.h"

namespace quillmar::hosts::headless {
namespace {

using namespace std::chrono_literals;

constexpr const char* kControlToken = "control-token";

// The test host's server over a core without pages, with the window "overlay" and its
// main loop on a thread of its own.
struct ServerFixture {
  HeadlessPlatform platform;
  std::shared_ptr<shell::Core> core;
  std::unique_ptr<HttpServer> server;
  std::uint16_t port = 0;
  std::thread loop;

  explicit ServerFixture(ServerLimits limits = {}) {
    core = shell::Core::create(
        std::make_shared<const shell::AppContext>(shell::build_app_context(shell::AssetTable{})),
        platform, [](shell::CommandCall& call) {
          call.respond(shell::CommandReply::success(call.name));
          return true;
        });
    shell::WindowConfig overlay;
    overlay.label = "overlay";
    EXPECT_TRUE(core->create_window(overlay));
    server = std::make_unique<HttpServer>(core, platform, kControlToken, limits);
    port = server->start(0).value();
    loop = std::thread([this] { platform.run_loop(); });
  }
  ~ServerFixture() {
    server->stop();
    platform.stop();
    loop.join();
  }

  std::string token() const { return platform.windows_json()[0]["token"]; }
  bool connected() const { return platform.windows_json()[0]["connected"]; }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
};

// A plain TCP connection to the server, for requests no HTTP library would send.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // What arrives until `text` is among it, the server closes, or `timeout` passes.
  std::string read_until(std::string_view text, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::string out;
    while (out.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd ready{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0)
        break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0)
        break;
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fd_;
  bool connected_ = false;
};

TEST(InjectPageScriptTest, PutsThePageObjectFirstInTheHead) {
  const std::string tag = R"(<script src="/__quillmar/page.js" data-window="overlay"></script>)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<!DOCTYPE html><html><head><title>x</title></head></html>",
       "<!DOCTYPE html><html><head>" + tag + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"en\">\n<meta></HEAD>",
       "<HTML><HEAD lang=\"en\">" + tag + "\n<meta></HEAD>"},
      {"<html><header></header><head></head>", "<html><header></header><head>" + tag + "</head>"},
      {"<!doctype html><body>no head</body>", "<!doctype html>" + tag + "<body>no head</body>"},
      {"<p>bare</p>", tag + "<p>bare</p>"},
  };
  for (const auto& [markup, expected] : cases)
    EXPECT_EQ(inject_page_script(markup, "overlay"), expected) << markup;
  EXPECT_NE(inject_page_script("<head>", "a\"b<c").find("data-window=\"a&quot;b&lt;c\""),
            std::string::npos);
}

TEST(HeadlessPlatformTest, EachWindowHasItsOwnSecretToken) {
  HeadlessPlatform platform;
  shell::WindowConfig overlay;
  overlay.label = "overlay";
  shell::WindowConfig settings;
  settings.label = "settings";
  ASSERT_TRUE(platform.create_window(overlay));
  ASSERT_TRUE(platform.create_window(settings));
  const auto windows = platform.windows_json();
  ASSERT_EQ(windows.size(), 2u);
  const std::string token = windows[0]["token"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, windows[1]["token"].get<std::string>());
  EXPECT_EQ(platform.window_for_token(token), windows[0]["label"].get<std::string>());
  EXPECT_FALSE(platform.window_for_token(""));
  EXPECT_FALSE(platform.window_for_token(token.substr(1)));
  // Operations are recorded without the token.
  EXPECT_EQ(platform.operations_json().dump().find(token), std::string::npos);
  ASSERT_TRUE(platform.close_window("overlay"));
  EXPECT_FALSE(platform.window_for_token(token));
}

}  // namespace
}  // namespace quillmar::hosts::headless

namespace quillmar::hosts::headless {
namespace {

// Bodies are never inflated, a page is never served as many ranges, and a body longer
// than a page message is refused: each answered from the head alone, before a byte of
// the body is read.
TEST(HttpServerTest, CompressedBodiesMultipleRangesAndOverlongBodiesAreRefused) {
  ServerFixture f;
  const std::string window = "X-Quillmar-Window: " + f.token() + "\r\n";
  const std::pair<std::string, std::string> cases[] = {
      {"POST /__quillmar/invoke HTTP/1.1\r\n" + f.host() + window +
           "Content-Encoding: gzip\r\nContent-Length: 100000\r\n\r\n",
       "HTTP/1.1 415 "},
      {"GET /index.html HTTP/1.1\r\n" + f.host() + window + "Range: bytes=0-0,1-1,2-2\r\n\r\n",
       "HTTP/1.1 416 "},
      {"POST /__quillmar/invoke HTTP/1.1\r\n" + f.host() + window +
           "Content-Length: " + std::to_string(shell::protocol::kMaxMessageBytes + 1) + "\r\n\r\n",
       "HTTP/1.1 413 "},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request);
    RawConnection connection(f.port);
    ASSERT_TRUE(connection.send(request));
    EXPECT_TRUE(connection.read_until("\r\n", 2s).starts_with(status));
  }
  // One range is served as asked.
  RawConnection single(f.port);
  ASSERT_TRUE(single.send("GET /__quillmar/page.js HTTP/1.1\r\n" + f.host() + window +
                          "Range: bytes=0-9\r\n\r\n"));
  EXPECT_TRUE(single.read_until("\r\n").starts_with("HTTP/1.1 206 "));
}

// Clients that send a header line now and then, more of them than the server has
// workers, no longer keep it from answering: each request has one deadline.
TEST(HttpServerTest, SlowClientsCannotHoldTheServer) {
  ServerFixture f({.request_time = 300ms, .keep_alive = 1s, .workers = 4});
  std::mutex mutex;
  std::vector<std::unique_ptr<RawConnection>> slow;
  std::atomic<bool> done = false;
  std::thread trickle([&] {
    for (int round = 0; round < 60 && !done; ++round) {
      {
        std::lock_guard lock(mutex);
        for (auto& connection : slow)
          connection->send("X-Slow: 1\r\n");
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  for (int i = 0; i < 8; ++i) {
    auto connection = std::make_unique<RawConnection>(f.port);
    EXPECT_TRUE(connection->connected());
    connection->send("GET /__control/windows HTTP/1.1\r\n");
    std::lock_guard lock(mutex);
    slow.push_back(std::move(connection));
  }
  const auto start = std::chrono::steady_clock::now();
  RawConnection client(f.port);
  client.send("GET /__control/windows HTTP/1.1\r\n" + f.host() +
              "X-Quillmar-Control: " + kControlToken + "\r\n\r\n");
  const std::string answer = client.read_until("\r\n", 10s);
  const auto waited = std::chrono::steady_clock::now() - start;
  done = true;
  trickle.join();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 ")) << answer;
  EXPECT_LT(waited, 3s);
}

// Calls one after the other on a kept connection are answered at once: an answer's
// body written after its head is not held back until the page's delayed
// acknowledgement of the head (some 40 ms a call).
TEST(HttpServerTest, AKeptConnectionSendsAnswersWithoutDelay) {
  ServerFixture f;
  RawConnection page(f.port);
  ASSERT_TRUE(page.connected());
  // One call fewer than the server takes on one connection, which then stays open.
  for (int id = 1; id <= 4; ++id) {
    const std::string body = R"({"id":)" + std::to_string(id) + R"(,"cmd":"ping","args":{}})";
    ASSERT_TRUE(page.send(
        "POST /__quillmar/invoke HTTP/1.1\r\n" + f.host() + "X-Quillmar-Window: " + f.token() +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body));
    const std::string reply = R"("id":)" + std::to_string(id) + R"(,"ok":true,"value":"ping"})";
    EXPECT_NE(page.read_until(reply).find(reply), std::string::npos) << id;
  }
  // Every call travelled over the one connection, whose socket sends without delay.
  EXPECT_EQ(testing::nodelay_of_accepted_sockets(f.port), std::vector<bool>{true});
}

// A page whose event stream has gone leaves its window not connected, and nothing
// piles up for it.
TEST(HttpServerTest, AGoneEventStreamLeavesTheWindowNotConnected) {
  ServerFixture f({.stream_check = 50ms});
  {
    RawConnection page(f.port);
    ASSERT_TRUE(page.send("GET /__quillmar/events HTTP/1.1\r\n" + f.host() +
                          "X-Quillmar-Window: " + f.token() + "\r\n\r\n"));
    EXPECT_NE(page.read_until(R"({"type":"ready"})").find(R"({"type":"ready"})"),
              std::string::npos);
    EXPECT_TRUE(f.connected());
  }
  EXPECT_TRUE(testing::wait_for([&] {
    f.platform.deliver("overlay", R"({"type":"event"})");
    return !f.connected();
  }));
}

TEST(HeadlessPlatformTest, AnEndedStreamDropsItsQueueAndOnlyItsOwnConnection) {
  HeadlessPlatform platform;
  shell::WindowConfig overlay;
  overlay.label = "overlay";
  ASSERT_TRUE(platform.create_window(overlay));
  const auto connected = [&] { return platform.windows_json()[0]["connected"].get<bool>(); };

  auto stream = platform.open_stream("overlay");
  platform.deliver("overlay", "one");
  EXPECT_EQ(stream->messages.size(), 1u);
  platform.stream_ended("overlay", stream);
  EXPECT_TRUE(stream->messages.empty());
  EXPECT_FALSE(connected());
  platform.deliver("overlay", "two");
  EXPECT_TRUE(stream->messages.empty());

  // An old stream that ends after a new page connected leaves the new one alone.
  auto old = platform.open_stream("overlay");
  auto fresh = platform.open_stream("overlay");
  platform.stream_ended("overlay", old);
  EXPECT_TRUE(connected());
  platform.deliver("overlay", "three");
  EXPECT_EQ(fresh->messages.size(), 1u);
}

}  // namespace
}  // namespace quillmar::hosts::headless
