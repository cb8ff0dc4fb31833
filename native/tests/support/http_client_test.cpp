/*
 * Tests the HTTP client against a loopback server that records what it receives. The tests cover
 * status and header handling, unfollowed redirects, whole-request and stall time-outs, refusal of
 * bad headers before sending, error messages that leak no URL or credentials, streaming a file
 * range as the request body, chunked body callbacks with cancellation, and body size limits at
 * both client and request level. Each test starts its own server, and the server's destructor
 * stops and joins it.
 */
#include "support/http_client.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::support {
namespace {

using namespace std::chrono_literals;

// A loopback server on an ephemeral port that records what it received.
class LocalServer {
 public:
  // Routes are registered before binding. The constructor spins until the server thread reports it
  // is running, so requests sent right after construction find a listener.
  LocalServer() {
    server_.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.status = 200;
      res.set_header("X-Answer", "42");
      res.set_content("hi there", "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(1500ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(3s);
      res.set_content("too late", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(100000, 'x'), "application/octet-stream");
    });
    // 100000 bytes without a length: chunked.
    server_.Get("/big-chunked", [](const httplib::Request&, httplib::Response& res) {
      // Ten writes of 10000 bytes give 100000 bytes with no announced length. Returning true after
      // done() ends the stream cleanly.
      res.set_chunked_content_provider("application/octet-stream",
                                       [sent = 0](std::size_t, httplib::DataSink& sink) mutable {
                                         if (sent == 10) {
                                           sink.done();
                                           return true;
                                         }
                                         ++sent;
                                         const std::string part(10000, 'x');
                                         return sink.write(part.data(), part.size());
                                       });
    });
    // The path's digits become both the status code and part of the body.
    server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("body of " + std::string(req.matches[1]), "text/plain");
    });
    // Stores the whole request under the mutex, since the server answers on its own thread while
    // the test reads from another.
    const auto record = [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      last_ = req;
      res.status = 201;
      res.set_content("ok", "text/plain");
    };
    server_.Put("/upload", record);
    server_.Post("/upload", record);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(1ms);
  }
  ~LocalServer() {
    // stop makes listen_after_bind return, so the join does not hang.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  httplib::Request last() {
    std::lock_guard lock(mutex_);
    return last_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  httplib::Request last_;
};

// A loopback port that nothing listens on: bound once, then closed.
int closed_port() {
  // Binding to port zero makes the system assign a free port. getsockname reads that port back,
  // and after the close nothing listens on it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t length = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Sets a fixed user agent when the caller gave none. Dereferencing the result assumes create
// succeeded.
HttpClient client(HttpClientConfig config = {}) {
  if (config.user_agent.empty())
    config.user_agent = "Quillmar-Desktop/test";
  return *HttpClient::create(std::move(config));
}

TEST(StatusTextTest, StandardPhrasesAndUnknownCodes) {
  EXPECT_EQ(status_text(404), "404 Not Found");
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(500), "500 Internal Server Error");
  // Codes without a standard phrase get a placeholder, both inside and outside the usual ranges.
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(HttpClientTest, GetsStatusHeadersAndBody) {
  LocalServer server;
  auto response = client().send({.url = server.url("/hello")});
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_TRUE(response->success());
  EXPECT_EQ(response->body, "hi there");
  EXPECT_EQ(response->header("x-answer"), "42");
  // Header lookup ignores case.
  EXPECT_EQ(response->header("X-ANSWER"), "42");
}

TEST(HttpClientTest, ErrorStatusesAreResponsesNotFailures) {
  LocalServer server;
  // A 503 arrives as a successful call with a status, not as an error.
  auto response = client().send({.url = server.url("/status/503")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 503);
  EXPECT_EQ(response->body, "body of 503");
}

TEST(HttpClientTest, RedirectsAreNotFollowed) {
  LocalServer server;
  auto response = client().send({.url = server.url("/redirect")});
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(response->header("location"), "/hello");
}

TEST(HttpClientTest, TimeOutsAreMillisecondsAndPerRequestOverridesWin) {
  LocalServer server;
  const auto slow = client({.timeout = 200ms});
  auto start = std::chrono::steady_clock::now();
  auto response = slow.send({.url = server.url("/slow")});
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "Timeout was reached");
  // Ending well before the server's 1500ms reply shows the 200ms limit was applied as
  // milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);

  // The request's 5s limit overrides the client's 200ms limit.
  auto relaxed = slow.send({.url = server.url("/slow"), .timeout = 5s});
  ASSERT_TRUE(relaxed) << relaxed.error().message();
  EXPECT_EQ(relaxed->body, "late");
}

TEST(HttpClientTest, AZeroTimeOutLiftsTheClientsAndAStallLimitEndsAStalledTransfer) {
  LocalServer server;
  const auto slow = client({.timeout = 200ms});
  // A request time-out of zero removes the whole-request limit, including the client's.
  auto unlimited = slow.send({.url = server.url("/slow"), .timeout = 0ms});
  ASSERT_TRUE(unlimited) << unlimited.error().message();
  EXPECT_EQ(unlimited->body, "late");
  // A wait shorter than the stall period is no stall.
  auto patient =
      slow.send({.url = server.url("/slow"), .timeout = 0ms, .stall_limit = StallLimit{1024, 5s}});
  ASSERT_TRUE(patient) << patient.error().message();
  EXPECT_EQ(patient->body, "late");

  // Nothing moves for longer than the stall period: the transfer ends although no
  // whole-request time-out applies.
  const auto start = std::chrono::steady_clock::now();
  // The server sends nothing for 3s. A 1s stall period ends the transfer before then, which the
  // bound of 2800ms checks.
  auto stalled = slow.send({.url = server.url("/stall"),
                            .timeout = 0ms,
                            .stall_limit = StallLimit{.bytes_per_second = 1024, .period = 1s}});
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().message(), "Timeout was reached");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2800ms);
}

TEST(HttpClientTest, HeaderValuesWithLineBreaksOrNulAreRefusedBeforeSending) {
  LocalServer server;
  const std::string bad_values[] = {"a\r\nX-Injected: 1", "a\nb", std::string("a\0b", 3)};
  for (const auto& value : bad_values) {
    HttpRequest request{.method = "POST", .url = server.url("/upload")};
    request.headers = {{"X-Test", value}};
    request.body = std::string("payload");
    auto response = client().send(request);
    ASSERT_FALSE(response);
    // The refusal message must not echo the bad value.
    EXPECT_EQ(response.error().message().find(value), std::string::npos);
  }
  HttpRequest bad_name{.url = server.url("/hello")};
  bad_name.headers = {{"Bad Name", "x"}};
  EXPECT_FALSE(client().send(bad_name));
  // No request reached the recording upload handler, so every refused request failed before it was
  // sent.
  EXPECT_TRUE(server.last().method.empty());
}

TEST(HttpClientTest, TransportErrorsDoNotCarryTheUrl) {
  const int port = closed_port();
  HttpRequest request{.url = "http://127.0.0.1:" + std::to_string(port) + "/x?token=secret123"};
  request.headers = {{"Authorization", "Bearer secret456"}};
  auto response = client({.connect_timeout = 2s}).send(request);
  ASSERT_FALSE(response);
  // Neither the query token nor the authorization value appears in the error, and neither does the
  // host.
  EXPECT_EQ(response.error().message().find("secret"), std::string::npos);
  EXPECT_EQ(response.error().message().find("127.0.0.1"), std::string::npos);
}

TEST(HttpClientTest, StreamsAFileRangeAsThePutBody) {
  LocalServer server;
  testing::Sandbox box;
  std::string content;
  for (int i = 0; i < 100000; ++i)
    content += static_cast<char>('a' + i % 26);
  const auto file = box.write("data.bin", content);
  HttpRequest request{.method = "PUT", .url = server.url("/upload")};
  // Sends 50000 bytes starting at offset 1000, with a matching Content-Length.
  request.body = FileRange{file, 1000, 50000};
  auto response = client().send(request);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 201);
  const auto seen = server.last();
  EXPECT_EQ(seen.body, content.substr(1000, 50000));
  EXPECT_EQ(seen.get_header_value("Content-Length"), "50000");

  // Offset 99000 plus 5000 bytes is 104000, which runs past the 100000-byte file, so the send
  // fails.
  request.body = FileRange{file, 99000, 5000};
  EXPECT_FALSE(client().send(request));
}

TEST(HttpClientTest, SendsOnlyTheCallersHeaders) {
  LocalServer server;
  HttpRequest request{.method = "POST", .url = server.url("/upload")};
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(R"({"a":1})");
  auto response = client().send(request);
  ASSERT_TRUE(response);
  const auto seen = server.last();
  EXPECT_EQ(seen.body, R"({"a":1})");
  EXPECT_EQ(seen.get_header_value("Content-Type"), "application/json");
  // The only header added besides the caller's is the client's user agent. No Accept or Expect
  // header is sent.
  EXPECT_EQ(seen.get_header_value("User-Agent"), "Quillmar-Desktop/test");
  EXPECT_FALSE(seen.has_header("Accept"));
  EXPECT_FALSE(seen.has_header("Expect"));
}

TEST(HttpClientTest, BodyChunksReportTheTotalAndCanCancel) {
  LocalServer server;
  std::size_t received = 0;
  std::optional<std::uint64_t> total;
  HttpRequest request{.url = server.url("/big")};
  // Chunks go to the callback instead of into the body. The second argument carries the announced
  // length.
  request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> announced) {
    received += chunk.size();
    total = announced;
    return true;
  };
  auto response = client().send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(received, 100000u);
  EXPECT_EQ(total, 100000u);
  EXPECT_TRUE(response->body.empty());

  // A callback returning false cancels the transfer with a fixed message.
  request.on_body_chunk = [](std::string_view, std::optional<std::uint64_t>) { return false; };
  auto cancelled = client().send(request);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "the transfer was cancelled");
}

// A body beyond the limit is refused: announced, before any of it is taken; without
// a length, once the limit is passed.
TEST(HttpClientTest, BodiesBeyondTheLimitAreRefused) {
  LocalServer server;
  for (const std::string path : {"/big", "/big-chunked"}) {
    SCOPED_TRACE(path);
    // A client limit of 99999 is one byte short of either body.
    const auto limited = client({.max_body_bytes = 99999});
    auto kept = limited.send({.url = server.url(path)});
    ASSERT_FALSE(kept);
    EXPECT_EQ(kept.error().message(), "the response is larger than 99999 bytes");

    std::size_t streamed = 0;
    HttpRequest request{.url = server.url(path)};
    request.on_body_chunk = [&](std::string_view chunk, std::optional<std::uint64_t>) {
      streamed += chunk.size();
      return true;
    };
    request.max_body_bytes = 50000;
    auto refused = client().send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "the response is larger than 50000 bytes");
    // With a Content-Length of 100000, the refusal comes before any chunk is delivered. A chunked
    // body is refused once the limit is passed, so at most 50000 bytes are streamed.
    if (path == "/big")
      EXPECT_EQ(streamed, 0u);
    else
      EXPECT_LE(streamed, 50000u);

    streamed = 0;
    request.max_body_bytes = 100000;
    // The request's limit of 100000 overrides the client's limit of 10.
    ASSERT_TRUE(client({.max_body_bytes = 10}).send(request));
    EXPECT_EQ(streamed, 100000u);
  }
  // An answer whose head counts keeps it, with the reason its body is missing.
  HttpRequest request{.url = server.url("/big")};
  // With this flag, a body failure still returns the status and headers, with the reason recorded
  // in body_error.
  request.keep_head_on_body_failure = true;
  auto head = client({.max_body_bytes = 1000}).send(request);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_TRUE(head->body.empty());
  EXPECT_EQ(head->body_error, "the response is larger than 1000 bytes");
}

TEST(HttpClientTest, AnErrorBodyIsKeptNotStreamed) {
  LocalServer server;
  bool streamed = false;
  HttpRequest request{.url = server.url("/status/404")};
  request.on_body_chunk = [&](std::string_view, std::optional<std::uint64_t>) {
    streamed = true;
    return true;
  };
  auto response = client().send(request);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "body of 404");
  // A 404 body is collected into the response even when a chunk callback is set.
  EXPECT_FALSE(streamed);
}

TEST(HttpClientTest, StopTokenCancels) {
  LocalServer server;
  std::stop_source stop;
  HttpRequest request{.url = server.url("/slow")};
  // The stop comes after 100ms, well before the server's 1500ms reply.
  request.cancel = stop.get_token();
  std::thread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto response = client().send(request);
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().message(), "the transfer was cancelled");
}

TEST(HttpClientTest, OnlyHttpSchemes) {
  // Schemes other than HTTP are refused.
  auto response = client().send({.url = "file:///etc/passwd"});
  ASSERT_FALSE(response);
}

}  // namespace
}  // namespace quillmar::support
