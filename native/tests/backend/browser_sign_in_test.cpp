/*
 * Tests run the browser sign-in end to end. The authenticate command takes a free callback port,
 * asks the played browser to open the sign-in page, and waits on a loopback listener for one
 * request. That request's query carries success, state, both tokens, the user id and the expiry.
 * Each test plays that request with browser.callback or browser.send, then checks the command
 * reply, the AuthState, the ApiClient and file-uploader slots, the tray menu, the saved config
 * file and log records. Further cases cover busy ports, the wait limit measured on the test clock,
 * a second sign-in cancelling the first, tray sign-in and sign-out, and a refresh that runs while
 * a sign-in waits.
 */
#include <csignal>
#include <future>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/tray.h"
#include "backend/auth_tasks.h"
#include "backend/backend_fixture.h"
#include "backend/sign_in_callback.h"
#include "testing/wait_for.h"

namespace quillmar::backend {
namespace {

using support::json::Json;
using testing::Answer;
using testing::form_encode;
using testing::RefreshMode;
using namespace std::chrono_literals;

// Log targets of the sign-in flow and of the application layer; tests look for records under each.
const std::string kAuth(support::targets::kAuth);
const std::string kLib(support::targets::kLib);

// Holds a loopback port as another program would.
class PortHolder {
 public:
  // Listens on the given loopback port. Tests use bound() to see whether the flow still holds a
  // port: true means it was free.
  explicit PortHolder(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // As a well-behaved server would: only an active listener keeps it out.
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True only when both bind and listen succeed.
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
             ::listen(fd_, 1) == 0;
  }
  ~PortHolder() { ::close(fd_); }
  bool bound() const { return bound_; }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

class BrowserSignInTest : public BackendTest {
 protected:
  // Every case starts like an application that has already finished its start-up restore.
  BrowserSignInTest() {
    // The restore at start-up made the folder and stored the handle.
    std::filesystem::create_directories(app_dir());
    h->state->auth_manager->lock()->app = h->shell;
  }

  // start_call returns a future, so the test can play the browser while the command waits.
  std::future<shell::CommandReply> authenticate() {
    auto pending = h->start_call("authenticate", Json::object());
    EXPECT_TRUE(pending);
    return std::move(*pending);
  }

  // Starts `authenticate` and waits until the browser was asked to open the page.
  std::future<shell::CommandReply> start_and_open(std::size_t opening = 0) {
    // opening counts the browser openings from 0. Loops pass their case index because each case
    // starts a new flow and a new opening.
    auto reply = authenticate();
    EXPECT_TRUE(browser.wait_for_url(opening));
    return reply;
  }

  // A callback query that passes every check, with the flow's own state and the expiry's colons
  // percent-encoded.
  std::string good_query(const std::string& extra = "") const {
    return "success=true&state=" + browser.state() +
           "&access_token=acc-tok&refresh_token=ref-tok&user_id=u-7"
           "&expires_at=2025-01-31T12%3A00%3A00Z" +
           extra;
  }

  // Waits at most 20 seconds, so a flow that hangs fails the test instead of blocking it.
  static shell::CommandReply get(std::future<shell::CommandReply>& reply) {
    EXPECT_EQ(reply.wait_for(20s), std::future_status::ready);
    return reply.get();
  }
};

TEST_F(BrowserSignInTest, SuccessfulSignIn) {
  auto reply = start_and_open();
  const std::string url = *browser.wait_for_url();
  // The page address carries the device id, the flow's state and the first callback port.
  EXPECT_EQ(url, fake.base_url() +
                     "/authentication/desktop?device_id=00000000-0000-4000-8000-000000000000"
                     "&state=" +
                     browser.state() + "&port=" + std::to_string(ports[0]));
  EXPECT_EQ(browser.state().size(), 36u);

  const std::string answer = browser.callback(good_query());
  // The listener answers with the complete success page, exactly 144 bytes.
  EXPECT_EQ(answer, kAuthSuccessPage);
  EXPECT_EQ(answer.size(), 144u);

  const auto result = get(reply);
  ASSERT_TRUE(result.ok) << result.value.dump();
  EXPECT_EQ(result.value, true);
  const AuthState record = auth_state();
  EXPECT_TRUE(record.is_authenticated);
  EXPECT_EQ(record.access_token, "acc-tok");
  EXPECT_EQ(record.refresh_token, "ref-tok");
  EXPECT_EQ(record.user_id, "u-7");
  // The expiry is stored as whole seconds since the epoch.
  EXPECT_EQ(record.expires_at, 1738324800);
  EXPECT_EQ(api_slot(), "acc-tok");
  EXPECT_EQ(uploader_slot(), "acc-tok");
  EXPECT_EQ(h->shell->tray_icon("main")->menu, app::build_tray_menu(true));
  EXPECT_TRUE(std::filesystem::exists(config_path()));
  EXPECT_TRUE(h->shell->events().empty());  // only the tray's sign-in emits

  // Records under the sign-in flow's target.
  for (const std::string& line : std::vector<std::string>{
           "Starting OAuth flow", "Using callback port: " + std::to_string(ports[0]),
           "Opening browser for authentication",
           "Waiting for OAuth callback on port " + std::to_string(ports[0]),
           "Authentication successful for user: u-7"}) {
    EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth, line)) << line;
  }
  // Records under the application target confirm that both slots and the tray were updated.
  for (const char* line :
       {"Starting authentication flow", "Access token synced to file uploader after authentication",
        "Access token synced to api_client after authentication",
        "Tray menu updated to logged in state after overlay login"}) {
    EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, line)) << line;
  }
  // Neither token, nor the callback request line, appears in any log record.
  EXPECT_TRUE(never_logged("acc-tok"));
  EXPECT_TRUE(never_logged("ref-tok"));
  EXPECT_TRUE(never_logged("GET /callback"));
}

// Checks run in this order. First, success must be exactly "true": "TRUE", a missing value and an
// empty query all fail with the page's error or "Unknown error". Then the state must be present
// and match. Then each of the four fields must be present, in the order shown. The error parameter
// is ignored once success is true.
TEST_F(BrowserSignInTest, CallbackChecks) {
  struct Case {
    std::string query;  // "{state}" is replaced by the flow's state
    std::string error;
  };
  const std::string rest = "&access_token=a&refresh_token=r&user_id=u&expires_at=x";
  const std::vector<Case> cases = {
      {"success=false&error=access_denied&state={state}" + rest,
       "Authentication failed: access_denied"},
      {"success=false&state={state}" + rest, "Authentication failed: Unknown error"},
      {"", "Authentication failed: Unknown error"},
      {"&&", "Authentication failed: Unknown error"},
      {"success=TRUE&state={state}" + rest, "Authentication failed: Unknown error"},
      {"success=true&error=ignored" + rest, "Missing state parameter"},
      {"success=true&state=other" + rest, "State parameter mismatch"},
      {"success=true&state={state}&refresh_token=r&user_id=u&expires_at=x", "Missing access_token"},
      {"success=true&state={state}&access_token=a&user_id=u&expires_at=x", "Missing refresh_token"},
      {"success=true&state={state}&access_token=a&refresh_token=r&expires_at=x", "Missing user_id"},
      {"success=true&state={state}&access_token=a&refresh_token=r&user_id=u", "Missing expires_at"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.query);
    auto reply = start_and_open(i);
    std::string query = c.query;
    // 7 is the length of "{state}".
    if (const auto at = query.find("{state}"); at != std::string::npos)
      query.replace(at, 7, browser.state());
    // Nothing is written back on a failed check: the connection just ends.
    EXPECT_EQ(browser.callback(query), "");
    const auto result = get(reply);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, c.error);
    // A failed check leaves no sign-in, no config file and no token in the ApiClient slot.
    EXPECT_FALSE(auth_state().is_authenticated);
    EXPECT_FALSE(std::filesystem::exists(config_path()));
    EXPECT_FALSE(api_slot());
  }
}

// A request line with no target, a blank first line, a target not starting with "/", a port beyond
// 65535, or an invalid percent escape all fail before any query check.
TEST_F(BrowserSignInTest, RequestLinesThatAreNotCallbackUrls) {
  const std::vector<std::string> requests = {
      "GET\r\n\r\n",
      "\r\nGET /callback?success=true HTTP/1.1\r\n",
      "GET @/callback?success=true HTTP/1.1\r\n\r\n",
      "GET :99999/callback?success=true HTTP/1.1\r\n\r\n",
      "GET %zz/x HTTP/1.1\r\n\r\n",
  };
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    auto reply = start_and_open(i);
    browser.send({requests[i]});
    const auto result = get(reply);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.value, "Failed to parse callback URL");
  }
}

TEST_F(BrowserSignInTest, ValuesAreDecodedAndTheLastRepeatedNameWins) {
  auto reply = start_and_open();
  const std::string state = browser.state();
  // The first state is wrong but a later one wins. "+" decodes to a space, and %2F and %2B decode
  // as well. user_id repeats and its last value wins. The invalid escape in the unrelated name x
  // does not stop the sign-in.
  browser.callback("state=wrong&success=true&state=" + form_encode(state) +
                   "&access_token=a%2Fb%2Bc+d&refresh_token=r&user_id=J%C3%B6rg+M" +
                   "&expires_at=2025-01-31T12:00:00%2B01:00&user_id=final+user&x=%zz");
  const auto result = get(reply);
  ASSERT_TRUE(result.ok) << result.value.dump();
  const AuthState record = auth_state();
  EXPECT_EQ(record.access_token, "a/b+c d");
  EXPECT_EQ(record.user_id, "final user");
  // The +01:00 offset makes the stored value one hour (3600 seconds) earlier than the same time in
  // UTC.
  EXPECT_EQ(record.expires_at, 1738324800 - 3600);
}

TEST_F(BrowserSignInTest, ExpiryParsing) {
  struct Case {
    std::string value;
    std::optional<std::int64_t> expires_at;  // none: now + 3600
  };
  // Lowercase t and z, fractional seconds, a space as separator and a -00:30 offset (adding 1800
  // seconds) are accepted, as is second 60. A word, a day that does not exist, or a time without
  // an offset falls back to now plus 3600 seconds.
  const std::vector<Case> cases = {
      {"2025-01-31T12:00:00Z", 1738324800},     {"2025-01-31T12:00:00+01:00", 1738321200},
      {"2025-01-31t12:00:00.999z", 1738324800}, {"2025-01-31 12:00:00-00:30", 1738326600},
      {"2016-12-31T23:59:60Z", 1483228799},     {"tomorrow", std::nullopt},
      {"2025-02-30T12:00:00Z", std::nullopt},   {"2025-01-31T12:00:00", std::nullopt},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.value);
    auto reply = start_and_open(i);
    browser.callback(
        "success=true&state=" + browser.state() +
        "&access_token=a&refresh_token=r&user_id=u&expires_at=" + form_encode(c.value));
    ASSERT_TRUE(get(reply).ok);
    // "Now" comes from the harness's test clock, so the fallback value is exact.
    EXPECT_EQ(auth_state().expires_at, c.expires_at.value_or(h->clock.now_utc_ms() / 1000 + 3600));
  }
}

// A spare connection that only closes must not end the wait. The request line arrives in two
// writes split after 20 characters and must be read as one.
TEST_F(BrowserSignInTest, SplitRequestLineAndSilentSpareConnections) {
  auto reply = start_and_open();
  // A browser's spare connection that never speaks, one that closes at once, then the
  // real request in two writes.
  browser.connect_and_close();
  const std::string query = good_query();
  const std::string answer = browser.send(
      {"GET /callback?" + query.substr(0, 20), query.substr(20) + " HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(answer, kAuthSuccessPage);
  EXPECT_TRUE(get(reply).ok);
  EXPECT_TRUE(auth_state().is_authenticated);
}

TEST_F(BrowserSignInTest, OnlyTheFirst4096BytesCount) {
  auto reply = start_and_open();
  const std::string head = "GET /callback?success=true&state=" + browser.state() +
                           "&access_token=a&refresh_token=r&user_id=u&pad=";
  // Pads the head to exactly 4096 bytes, so expires_at falls beyond what is read and is reported
  // as missing.
  const std::string pad(4096 - head.size(), 'p');
  browser.send({head + pad + "&expires_at=2025-01-31T12:00:00Z HTTP/1.1\r\n\r\n"});
  const auto result = get(reply);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Missing expires_at");
}

// When the browser cannot be opened, the reply still succeeds, with the value false. The failure
// appears only in the log, and the tray stays signed out.
TEST_F(BrowserSignInTest, BrowserThatCannotBeOpenedAnswersFalse) {
  browser.fail_next("xdg-open exited with status 3");
  auto reply = authenticate();
  const auto result = get(reply);
  ASSERT_TRUE(result.ok);
  EXPECT_EQ(result.value, false);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kAuth,
                            "Failed to open browser: xdg-open exited with status 3"));
  EXPECT_FALSE(auth_state().is_authenticated);
  EXPECT_EQ(h->shell->tray_icon("main")->menu, app::build_tray_menu(false));
  // The listener went with the flow.
  EXPECT_TRUE(PortHolder(ports[0]).bound());
}

TEST_F(BrowserSignInTest, TheWaitRunsOutAndReleasesTheManager) {
  auto reply = start_and_open();
  // The flow's timer sleeps on the clock; no other task does here.
  ASSERT_TRUE(h->clock.wait_for_sleepers(1));
  // 299 of the 300 seconds leave the flow waiting; one more second ends the wait with an accept
  // failure.
  h->clock.advance(std::chrono::seconds(299));
  EXPECT_EQ(reply.wait_for(100ms), std::future_status::timeout);
  h->clock.advance(std::chrono::seconds(1));
  const auto result = get(reply);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "Failed to accept connection");
  // The manager is free again and the port too.
  auto state_reply = h->call("get_auth_state");
  ASSERT_TRUE(state_reply && state_reply->ok);
  EXPECT_TRUE(PortHolder(ports[0]).bound());
}

// When the first port is held the flow moves to the next one. When every port is held, it fails
// before opening the browser.
TEST_F(BrowserSignInTest, BusyPorts) {
  {
    PortHolder first(ports[0]);
    ASSERT_TRUE(first.bound());
    auto reply = start_and_open();
    // The page address names the second port, which the flow took after the first one was busy.
    EXPECT_EQ(browser.port(), ports[1]);
    EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth,
                              "Port " + std::to_string(ports[0]) + " is in use, trying next..."));
    // The listener holds the port from the probe on: nobody else can take it.
    EXPECT_FALSE(PortHolder(ports[1]).bound());
    browser.callback(good_query());
    EXPECT_TRUE(get(reply).ok);
  }
  PortHolder first(ports[0]);
  PortHolder second(ports[1]);
  ASSERT_TRUE(first.bound() && second.bound());
  // Both ports are held now.
  auto reply = authenticate();
  const auto result = get(reply);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value,
            "No available callback ports. Please close other applications using ports 8420-8424.");
  EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth,
                            "Port " + std::to_string(ports[1]) + " is in use, trying next..."));
  // Still only one opening, the one from the first block.
  EXPECT_EQ(browser.openings(), 1u);
}

// Starting a second sign-in ends the waiting one with a failure. The second flow is opening 1 and
// completes normally.
TEST_F(BrowserSignInTest, ANewSignInCancelsTheWaitingOne) {
  auto first = start_and_open(0);
  auto second = authenticate();
  EXPECT_FALSE(get(first).ok);
  ASSERT_TRUE(browser.wait_for_url(1));
  browser.callback(good_query());
  EXPECT_TRUE(get(second).ok);
}

// The folder is removed after the page opens, so saving the sign-in fails with the OS error. The
// AuthState stays signed in, but the ApiClient slot gets no token.
TEST_F(BrowserSignInTest, FailedSaveLeavesTheSignInInMemory) {
  auto reply = start_and_open();
  std::filesystem::remove_all(app_dir());
  EXPECT_EQ(browser.callback(good_query()), kAuthSuccessPage);
  const auto result = get(reply);
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.value, "No such file or directory (os error 2)");
  EXPECT_TRUE(auth_state().is_authenticated);
  EXPECT_FALSE(api_slot());
}

TEST_F(BrowserSignInTest, TrayLoginFollowsThePageAndAnnouncesTheChange) {
  // The played browser loads the sign-in page and follows it to the callback, instead of the test
  // sending the callback.
  browser.follow_sign_in_page();
  fake.set_sign_in_page({.user_id = "tray-user", .expires_at = "2030-06-01T00:00:00Z"});
  tray_login_task(h->shell, h->state->auth_manager, app::sign_in_hooks(*h->state),
                  h->state->api_client, h->services.sign_in_gate);
  EXPECT_TRUE(testing::wait_for([&] { return !browser.followed_answer().empty(); }));
  EXPECT_EQ(browser.followed_answer(),
            "<html><body><h1>Authentication successful!</h1><p>You can close this window and "
            "return to the Quillmar app.</p></body></html>");
  // The user comes from the page's settings, and both slots hold the token the fake issued.
  EXPECT_EQ(auth_state().user_id, "tray-user");
  EXPECT_EQ(api_slot(), fake.current_token());
  EXPECT_EQ(uploader_slot(), fake.current_token());
  EXPECT_EQ(h->shell->tray_icon("main")->menu, app::build_tray_menu(true));
  // Only the tray sign-in announces the change, with exactly one auth-state-changed event carrying
  // true.
  ASSERT_EQ(h->shell->events().size(), 1u);
  EXPECT_EQ(h->shell->events()[0].event, "auth-state-changed");
  EXPECT_EQ(h->shell->events()[0].payload, "true");
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Tray login successful"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Tray menu updated to logged in state"));
  EXPECT_TRUE(never_logged(fake.current_token()));

  // A refused sign-in on the page.
  fake.set_sign_in_page({.approve = false, .error = "access_denied"});
  // A refused page is logged as an error and adds no event.
  tray_login_task(h->shell, h->state->auth_manager, app::sign_in_hooks(*h->state),
                  h->state->api_client, h->services.sign_in_gate);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kLib,
                            "Tray login failed: Authentication failed: access_denied"));
  EXPECT_EQ(h->shell->events().size(), 1u);

  // When the browser cannot be opened, the tray sign-in is logged as cancelled, not as failed.
  browser.fail_next("no browser");
  tray_login_task(h->shell, h->state->auth_manager, app::sign_in_hooks(*h->state),
                  h->state->api_client, h->services.sign_in_gate);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Tray login cancelled"));
}

TEST_F(BrowserSignInTest, TrayMenuItemsShowTheOverlayThenSignInOrOut) {
  browser.follow_sign_in_page();
  app::TrayContext context{h->shell, h->state, h->services};
  // The login item shows the overlay first, then signs in through the followed page.
  app::on_tray_menu_event(context, {"login"});
  // The overlay is shown before the sign-in starts.
  EXPECT_TRUE(h->shell->window("overlay")->visible);
  ASSERT_TRUE(h->shell->wait_for_events(1));
  EXPECT_EQ(h->shell->events()[0].payload, "true");

  // The logout item sets both slots to the empty text rather than to no value, restores the
  // signed-out menu and sends a false event.
  app::on_tray_menu_event(context, {"logout"});
  ASSERT_TRUE(h->shell->wait_for_events(2));
  EXPECT_EQ(h->shell->events()[1].event, "auth-state-changed");
  EXPECT_EQ(h->shell->events()[1].payload, "false");
  EXPECT_EQ(api_slot(), "");
  EXPECT_EQ(uploader_slot(), "");
  EXPECT_EQ(h->shell->tray_icon("main")->menu, app::build_tray_menu(false));
  EXPECT_FALSE(auth_state().is_authenticated);
}

// The folder is removed so saving the sign-out fails. The error is logged, but the slots, the tray
// and the event still change.
TEST_F(BrowserSignInTest, TrayLogoutWhoseSaveFailsStillSignsOutEverywhere) {
  sign_in("tok");
  std::filesystem::remove_all(app_dir());
  tray_logout_task(h->shell, h->state->auth_manager, app::sign_in_hooks(*h->state),
                   h->state->api_client);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kLib,
                            "Logout error: No such file or directory (os error 2)"));
  EXPECT_EQ(api_slot(), "");
  EXPECT_EQ(uploader_slot(), "");
  EXPECT_EQ(h->shell->tray_icon("main")->menu, app::build_tray_menu(false));
  ASSERT_EQ(h->shell->events().size(), 1u);
  EXPECT_EQ(h->shell->events()[0].payload, "false");
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, "Tray menu updated to logged out state"));
}

// A backend call that gets 401 while a sign-in waits for its callback must not
// deadlock: the sign-in releases the AuthManager before it takes the ApiClient.
TEST_F(BrowserSignInTest, RefreshAfter401WhileASignInWaits) {
  sign_in("t0");
  // Only the first guild request gets the 401; the retry after the refresh gets the lasting empty
  // list.
  fake.queue("GET", "/api/guilds/my", Answer::text(401, "expired"));
  fake.on("GET", "/api/guilds/my", Answer::json(R"({"data":[]})"));

  auto sign_in_reply = start_and_open();
  auto guilds_reply = h->start_call("get_my_guilds", Json::object());
  ASSERT_TRUE(guilds_reply);
  // The guild call holds the ApiClient and waits for the AuthManager.
  ASSERT_TRUE(fake.wait_for_requests(1));
  EXPECT_EQ(guilds_reply->wait_for(100ms), std::future_status::timeout);

  // The page's callback signs in with the fake's current token, so the refresh that
  // follows is accepted.
  browser.callback("success=true&state=" + browser.state() + "&access_token=" +
                   fake.current_token() + "&refresh_token=r&user_id=u&expires_at=x");
  EXPECT_TRUE(get(sign_in_reply).ok);
  // The guild call ends only after the sign-in lets go of the AuthManager.
  ASSERT_EQ(guilds_reply->wait_for(20s), std::future_status::ready);
  const auto guilds = guilds_reply->get();
  EXPECT_TRUE(guilds.ok) << guilds.value.dump();
}

// The page starts with a status line and a blank line, so it is a complete HTTP response with no
// headers.
TEST(SignInCallbackTest, SuccessPageIsExactly144Bytes) {
  EXPECT_EQ(kAuthSuccessPage.size(), 144u);
  EXPECT_TRUE(kAuthSuccessPage.starts_with("HTTP/1.1 200 OK\r\n\r\n<html>"));
}

// The real opener with a stand-in xdg-open that, like a browser run in the foreground
// where no desktop is detected, never ends: it notes the address, and the test plays
// the browser's callback.
TEST(BrowserSignInWithXdgOpenTest, SignInCompletesWhileTheBrowserKeepsRunning) {
  testing::Sandbox sandbox;
  // The script writes its own pid and its address argument to files, then replaces itself with a
  // sleep of 300 seconds, so it keeps running for the whole test.
  const auto script =
      sandbox.write("bin/xdg-open", "#!/bin/sh\necho $$ > \"" + (sandbox.path() / "pid").string() +
                                        "\"\nprintf '%s' \"$1\" > \"" +
                                        (sandbox.path() / "url").string() + "\"\nexec sleep 300\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("PATH", ((sandbox.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);

  testing::FakeBackend fake;
  AuthEnvironment env;
  // The real opener with a 200 ms argument; the sign-in must go on while the opened process still
  // runs.
  env.open_browser = [](const std::string& url) { return platform::open_in_browser(url, 200ms); };
  env.callback_ports = testing::free_loopback_ports(1);
  env.protection = std::make_shared<platform::TokenProtection>(nullptr);
  testing::AppHarness h(
      app::Addresses{.api_base_url = fake.base_url(), .web_base_url = fake.base_url()},
      std::nullopt, std::move(env));
  h.shell->set_app_data_dir(sandbox.path() / "app");
  std::filesystem::create_directories(sandbox.path() / "app");
  h.shell->add_window("overlay", false);
  h.state->auth_manager->lock()->app = h.shell;

  auto reply = h.start_call("authenticate", Json::object());
  ASSERT_TRUE(reply);
  // Waits until the script has recorded the page address.
  ASSERT_TRUE(testing::wait_for([&] { return !sandbox.read("url").empty(); }));
  testing::PlayedBrowser browser;
  // Handing the recorded address to the played browser gives it the flow's state and port.
  ASSERT_TRUE(browser.opener()(sandbox.read("url")));
  // Sent from another thread because the callback blocks until the listener answers.
  auto answer = std::async(std::launch::async, [&] {
    return browser.callback("success=true&state=" + browser.state() +
                            "&access_token=acc-tok&refresh_token=ref-tok&user_id=u-7"
                            "&expires_at=2030-01-01T00%3A00%3A00Z");
  });
  const bool answered = reply->wait_for(10s) == std::future_status::ready;
  ::kill(std::stoi(sandbox.read("pid")), SIGTERM);
  // The sleeping process is stopped before this check, so a failure here leaves no process behind.
  ASSERT_TRUE(answered) << "the sign-in waited for the browser to end";
  const auto result = reply->get();
  EXPECT_TRUE(result.ok);
  EXPECT_EQ(result.value, true);
  EXPECT_EQ(answer.get(), kAuthSuccessPage);
  EXPECT_EQ(h.state->auth_manager->lock()->state->snapshot().access_token, "acc-tok");
}

}  // namespace
}  // namespace quillmar::backend
