/*
 * Tests how the backend restores a saved sign-in from the config file at startup, saves it, and
 * clears it on logout. The real auth tasks run through the BackendTest harness, which supplies a
 * fake server, a controllable clock and a sandboxed app-data folder. Each test writes, corrupts or
 * removes the config file, runs the startup auth task, and then checks several things: the
 * in-memory AuthState, the token slots of the API client and uploader, the tray menu, the overlay
 * window and the logs. Table-driven tests reset the in-memory record or remove the folder before
 * each case, so one case's outcome cannot leak into the next.
 */
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "app/tray.h"
#include "backend/auth_tasks.h"
#include "backend/backend_fixture.h"

namespace quillmar::backend {
namespace {

using support::json::Json;
using testing::Answer;
using testing::RefreshMode;

// Log target names held as std::string, so that log assertions can tell lines written by the auth
// module from lines written by the app library.
const std::string kAuth(support::targets::kAuth);
const std::string kLib(support::targets::kLib);

class SavedSignInTest : public BackendTest {
 protected:
  // Whole seconds from the harness clock's milliseconds; for example, 5123 ms gives 5. Every
  // expires_at in configs and records is in these seconds.
  std::int64_t now() const { return h->clock.now_utc_ms() / 1000; }

  // Creates the folder first, because the stream cannot open a file in a missing folder. Binary
  // mode keeps the bytes exact, so read_config can compare them unchanged.
  void write_config(const std::string& content) const {
    std::filesystem::create_directories(app_dir());
    std::ofstream(config_path(), std::ios::binary) << content;
  }
  // Reads the config back through the sandbox, by its path under the app-data root.
  std::string read_config() const {
    return sandbox.read("com.quillmar.desktop/quillmar-config.json");
  }

  // Runs the startup auth task synchronously. Every effect the tests check (slots, tray, overlay,
  // logs) comes from this one call.
  void run_auth_init() {
    auth_init_task(h->shell, h->state->auth_manager, app::sign_in_hooks(*h->state),
                   h->state->api_client);
  }

  shell::Menu tray_menu() { return h->shell->tray_icon("main")->menu; }
  bool overlay_visible() { return h->shell->window("overlay")->visible; }

  // The record as a restore reads it from `content`.
  AuthState restore(const std::string& content) {
    write_config(content);
    run_auth_init();
    return auth_state();
  }
};

// Only adds the braces; callers supply any commas between members.
std::string config_json(const std::string& members) {
  return "{" + members + "}";
}

TEST_F(SavedSignInTest, RestoreFixtures) {
  struct Case {
    const char* name;
    std::string content;
    bool signed_in;
    // nullopt means the restored record has no expiry at all.
    std::optional<std::int64_t> expires_at;
  };
  // No trailing comma, so each case's extra members start with one.
  const std::string tokens = R"("access_token":"acc","refresh_token":"ref","user_id":"u1")";
  // Expiries that are fractional, quoted or wider than 64 bits are dropped while the sign-in still
  // stands. A missing user id, a non-string token, nulls, a different environment, unparseable
  // JSON, excessive nesting, or a token that cannot be unsealed all leave the user signed out.
  // Empty strings still count as signed in.
  const std::vector<Case> cases = {
      {"plain tokens", config_json(tokens + R"(,"environment":"prod","expires_at":4102444800)"),
       true, 4102444800},
      {"no expiry", config_json(tokens + R"(,"environment":"prod")"), true, std::nullopt},
      {"fractional expiry", config_json(tokens + R"(,"expires_at":4102444800.5)"), true,
       std::nullopt},
      {"expiry as a string", config_json(tokens + R"(,"expires_at":"4102444800")"), true,
       std::nullopt},
      {"expiry beyond 64 bits", config_json(tokens + R"(,"expires_at":18446744073709551615)"), true,
       std::nullopt},
      {"no environment, extra keys", config_json(tokens + R"(,"theme":"dark")"), true,
       std::nullopt},
      {"empty strings",
       config_json(R"("access_token":"","refresh_token":"","user_id":"","environment":"prod")"),
       true, std::nullopt},
      {"another environment", config_json(tokens + R"(,"environment":"dev")"), false, std::nullopt},
      {"written by sign-out",
       config_json(R"("access_token":null,"environment":"prod","expires_at":null,)"
                   R"("refresh_token":null,"user_id":null)"),
       false, std::nullopt},
      {"user id missing", config_json(R"("access_token":"acc","refresh_token":"ref")"), false,
       std::nullopt},
      {"token not a string", config_json(R"("access_token":7,"refresh_token":"r","user_id":"u")"),
       false, std::nullopt},
      {"not JSON", "access_token=acc", false, std::nullopt},
      {"nested too deep",
       config_json(tokens + R"(,"x":)" + std::string(100000, '[') + std::string(100000, ']')),
       false, std::nullopt},
      {"an array", "[]", false, std::nullopt},
      {"sealed under another key",
       config_json(
           R"("access_token":"qmsealed1:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA",)"
           R"("refresh_token":"ref","user_id":"u1")"),
       false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case signed out with a known device id. A success in one case therefore cannot
    // carry into the next, and the device-id check shows that the restore keeps it.
    h->state->auth_manager->lock()->state->lock().get() = AuthState::signed_out("dev-1");
    const AuthState record = restore(c.content);
    EXPECT_EQ(record.is_authenticated, c.signed_in);
    EXPECT_EQ(record.expires_at, c.expires_at);
    EXPECT_EQ(record.device_id, "dev-1");
    // The restore only reads the file.
    EXPECT_EQ(read_config(), c.content);
  }
  // Nothing was refreshed: no request reached the backend.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(SavedSignInTest, RestoredSignInReachesTheSlotsTrayAndOverlay) {
  // The expiry is 7200 s ahead, far above the 300 s refresh margin tested below, so no refresh
  // happens and the log reports exactly 7200 seconds.
  write_config(R"({"access_token":"acc-1","refresh_token":"ref-1","user_id":"u1",)"
               R"("environment":"prod","expires_at":)" +
               std::to_string(now() + 7200) + "}");
  run_auth_init();
  EXPECT_TRUE(auth_state().is_authenticated);
  EXPECT_EQ(api_slot(), "acc-1");
  EXPECT_EQ(uploader_slot(), "acc-1");
  EXPECT_EQ(tray_menu(), app::build_tray_menu(true));
  EXPECT_TRUE(overlay_visible());
  EXPECT_TRUE(h->shell->window("overlay")->focused);
  // These lines are matched as substrings at any target and level; the expiry line is matched only
  // up to the opening of its value.
  for (const char* line : {"Initializing AuthManager", "Config file found, loading...",
                           "Loaded saved credentials for user: u1 (expires_at: Some(",
                           "Access token valid for 7200 more seconds"}) {
    EXPECT_TRUE(logs.any_contains(line)) << line;
  }
  // These five lines must appear at info level under the library target.
  for (const char* line :
       {"Auth initialized - is_authenticated: true", "Access token synced to file uploader",
        "Access token synced to api_client",
        "Tray menu updated to reflect initial auth state: true",
        "Showing overlay on startup - authenticated: true"}) {
    EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, line)) << line;
  }
  // Neither token may appear anywhere in the logs.
  EXPECT_TRUE(never_logged("acc-1"));
  EXPECT_TRUE(never_logged("ref-1"));
}

TEST_F(SavedSignInTest, MissingFileShowsTheOverlaySignedOut) {
  run_auth_init();
  EXPECT_FALSE(auth_state().is_authenticated);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth,
                            "No config file found, user needs to authenticate"));
  // The API client's slot stays empty.
  EXPECT_FALSE(api_slot());
  EXPECT_EQ(tray_menu(), app::build_tray_menu(false));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kLib,
                            "Tray menu updated to reflect initial auth state: false"));
  EXPECT_TRUE(overlay_visible());
  // The restore made the folder, for the user alone.
  struct stat info {};
  ASSERT_EQ(::stat(app_dir().c_str(), &info), 0);
  // Masks off everything but the permission bits; 0700 means owner read, write and search only.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// The log says the credentials are being cleared, yet the file keeps its exact bytes and only the
// in-memory record is signed out.
TEST_F(SavedSignInTest, EnvironmentMismatchIsLoggedAndTheFileKept) {
  const std::string content =
      R"({"access_token":"a","refresh_token":"r","user_id":"u","environment":"dev"})";
  EXPECT_FALSE(restore(content).is_authenticated);
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kAuth,
                    "Environment mismatch: saved=dev, current=prod. Clearing saved credentials."));
  EXPECT_EQ(read_config(), content);
}

// Every case must end the same way: an error under the library target prefixed "Failed to
// initialize auth: ", a hidden overlay, the signed-out tray, and no set_tray_menu call.
TEST_F(SavedSignInTest, UnreadableFileFailsTheRestoreAndLeavesEverythingAsIs) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a folder in place of the file", [&] { std::filesystem::create_directories(config_path()); },
       support::log_quoted(config_path().string()) + " is not a regular file"},
      // Read without blocking: a FIFO with no writer would hold the restore for ever.
      {"a FIFO in place of the file",
       [&] {
         std::filesystem::create_directories(app_dir());
         ASSERT_EQ(::mkfifo(config_path().c_str(), 0600), 0);
       },
       support::log_quoted(config_path().string()) + " is not a regular file"},
      {"larger than any saved sign-in",
       [&] { write_config(config_json(R"("user_id":")" + std::string(1 << 20, 'u') + "\"")); },
       support::log_quoted(config_path().string()) + " is larger than 1048576 bytes"},
      {"invalid UTF-8", [&] { write_config("{\"user_id\":\"\xff\"}"); },
       "stream did not contain valid UTF-8"},
      {"no application-data folder", [&] { h->shell->set_app_data_dir(support::fail("no home")); },
       "Failed to get app data dir"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's folder, FIFO or file before the next case prepares its own.
    std::filesystem::remove_all(app_dir());
    c.prepare();
    // Only calls made by this restore are then checked.
    h->shell->clear_calls();
    run_auth_init();
    EXPECT_TRUE(logs.contains(spdlog::level::err, kLib, "Failed to initialize auth: " + c.error));
    EXPECT_FALSE(overlay_visible());
    EXPECT_EQ(tray_menu(), app::build_tray_menu(false));
    for (const auto& call : h->shell->calls())
      EXPECT_NE(call.rfind("set_tray_menu", 0), 0u) << call;
  }
}

// Refresh starts when fewer than 300 s remain. With 300 s left nothing is sent; 299 s and 0 s
// count as expiring soon; -1 s counts as already expired.
TEST_F(SavedSignInTest, ExpiryBoundaryOnTheClock) {
  struct Case {
    std::int64_t offset;
    const char* log;  // null: no refresh
  };
  const std::vector<Case> cases = {
      {300, nullptr},
      {299, "Access token expiring soon, refreshing..."},
      {0, "Access token expiring soon, refreshing..."},
      {-1, "Access token expired, refreshing..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    fake.clear_requests();
    // The fake accepts "acc" and answers with a new token valid for 3600 s.
    fake.set_current_token("acc");
    fake.set_refresh_mode(RefreshMode::kAcceptCurrentToken, 3600);
    // Created inside the loop, so it sees only this iteration's lines.
    testing::LogCapture capture;
    const AuthState record =
        restore(R"({"access_token":"acc","refresh_token":"ref","user_id":"u","expires_at":)" +
                std::to_string(now() + c.offset) + "}");
    EXPECT_TRUE(record.is_authenticated);
    if (!c.log) {
      EXPECT_TRUE(fake.requests().empty());
      EXPECT_TRUE(
          capture.contains(spdlog::level::info, kAuth, "Access token valid for 300 more seconds"));
      continue;
    }
    EXPECT_TRUE(capture.contains(spdlog::level::info, kAuth, c.log));
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(record.access_token, fake.current_token());
    // The new expiry comes from the fake's 3600 s, counted from the harness clock.
    EXPECT_EQ(record.expires_at, now() + 3600);
    EXPECT_EQ(api_slot(), fake.current_token());
  }
}

// The refresh is refused. The user is signed out in memory, with only the access token cleared,
// while the file, refresh token, user id and expiry stay as they were.
TEST_F(SavedSignInTest, FailedRefreshOnRestoreSignsOutInMemoryOnly) {
  fake.set_refresh_mode(RefreshMode::kRefuse);
  const std::string content = R"({"access_token":"acc","refresh_token":"ref","user_id":"u",)"
                              R"("environment":"prod","expires_at":)" +
                              std::to_string(now() - 10) + "}";
  const AuthState record = restore(content);
  EXPECT_FALSE(record.is_authenticated);
  EXPECT_FALSE(record.access_token);
  EXPECT_EQ(record.refresh_token, "ref");
  EXPECT_EQ(record.user_id, "u");
  EXPECT_EQ(record.expires_at, now() - 10);
  EXPECT_EQ(read_config(), content);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kAuth,
                            "Failed to refresh token: Token refresh failed: unauthorized"));
  EXPECT_FALSE(api_slot());
  EXPECT_EQ(tray_menu(), app::build_tray_menu(false));
  // The overlay still shows, so the user can sign in again.
  EXPECT_TRUE(overlay_visible());
}

TEST_F(SavedSignInTest, SaveWritesTheFileByteForByteWithProtectedTokens) {
  sign_in("access-secret", 4102444800);
  ASSERT_TRUE(save_auth_state(*h->state->auth_manager->lock()));
  const std::string saved = read_config();
  const Json parsed = Json::parse(saved);
  const std::string access = parsed.at("access_token");
  const std::string refresh = parsed.at("refresh_token");
  // Pretty-printed with two-space indents and keys in sorted order; the tokens are spliced in from
  // the parsed file, because sealing makes them vary.
  EXPECT_EQ(saved, "{\n  \"access_token\": \"" + access +
                       "\",\n  \"environment\": \"prod\",\n  \"expires_at\": 4102444800,\n"
                       "  \"refresh_token\": \"" +
                       refresh + "\",\n  \"user_id\": \"user-1\"\n}");
  // Stored protected, never in the clear.
  EXPECT_EQ(saved.find("access-secret"), std::string::npos);
  EXPECT_TRUE(access.starts_with("qmsealed1:"));
  EXPECT_NE(access, refresh);  // a nonce each
  // Unsealing needs the app folder, the same folder the save used.
  EXPECT_EQ(protection->unprotect(access, app_dir()), "access-secret");
  struct stat info {};
  ASSERT_EQ(::stat(config_path().c_str(), &info), 0);
  // The file is readable and writable by the owner only.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kAuth, "Saved auth state to " + config_path().string()));

  // What was saved restores as it was.
  h->state->auth_manager->lock()->state->lock().get() = AuthState::signed_out("d");
  run_auth_init();
  EXPECT_EQ(auth_state().access_token, "access-secret");
  EXPECT_EQ(auth_state().refresh_token, "access-secret");
  EXPECT_EQ(auth_state().expires_at, 4102444800);
}

// save_auth_state still reports success here: it logs an error and creates no file, even though
// the folder exists.
TEST_F(SavedSignInTest, SaveWithoutApplicationHandleWritesNothing) {
  std::filesystem::create_directories(app_dir());
  EXPECT_TRUE(save_auth_state(*h->state->auth_manager->lock()));
  EXPECT_TRUE(logs.contains(spdlog::level::err, kAuth, "Cannot save state: no app_handle"));
  EXPECT_FALSE(std::filesystem::exists(config_path()));
}

TEST_F(SavedSignInTest, LogoutCommand) {
  sign_in("tok");
  // Puts the token in the uploader slot too, so that clearing it is visible.
  h->state->file_uploader->lock()->token->lock().get() = "tok";
  auto reply = h->call("logout");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_TRUE(reply->value.is_null());
  // Logout overwrites every credential with null but keeps the environment. The restore fixture
  // "written by sign-out" reads this shape as signed out.
  EXPECT_EQ(read_config(),
            "{\n  \"access_token\": null,\n  \"environment\": \"prod\",\n  \"expires_at\": null,\n"
            "  \"refresh_token\": null,\n  \"user_id\": null\n}");
  EXPECT_EQ(api_slot(), "");
  EXPECT_EQ(uploader_slot(), "");
  EXPECT_EQ(tray_menu(), app::build_tray_menu(false));
  EXPECT_FALSE(auth_state().is_authenticated);
  for (const char* line :
       {"Logging out...", "Tray menu updated to logged out state", "Logout complete"}) {
    EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, line)) << line;
  }
  EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth, "Logged out successfully"));
  // Logout sends no events to the front end.
  EXPECT_TRUE(h->shell->events().empty());
}

TEST_F(SavedSignInTest, LogoutWhoseSaveFailsChangesNothingButMemory) {
  sign_in("tok");
  (void)h->shell->set_tray_menu("main", app::build_tray_menu(true));
  // Without the folder, the save fails with the OS "not found" error, and that text is returned to
  // the caller.
  std::filesystem::remove_all(app_dir());
  auto reply = h->call("logout");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "No such file or directory (os error 2)");
  EXPECT_FALSE(auth_state().is_authenticated);  // already cleared in memory
  // Only memory is cleared: the API slot, the tray and the final log line keep their signed-in
  // state.
  EXPECT_EQ(api_slot(), "tok");
  EXPECT_EQ(tray_menu(), app::build_tray_menu(true));
  EXPECT_FALSE(logs.any_contains("Logout complete"));
}

TEST_F(SavedSignInTest, GetAuthStateNeverCarriesATokenAndWaitsForTheManager) {
  auto reply = h->call("get_auth_state");
  ASSERT_TRUE(reply && reply->ok);
  // The reply carries exactly four fields and never a token, whether signed out or signed in.
  EXPECT_EQ(support::json::write(reply->value),
            R"({"is_authenticated":false,"device_id":"00000000-0000-4000-8000-000000000000",)"
            R"("user_id":null,"expires_at":null})");

  sign_in("secret-token", 99);
  reply = h->call("get_auth_state");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(support::json::write(reply->value),
            R"({"is_authenticated":true,"device_id":"00000000-0000-4000-8000-000000000000",)"
            R"("user_id":"user-1","expires_at":99})");

  // While something holds the manager (a sign-in, say) the answer waits.
  auto manager = h->state->auth_manager->lock();
  auto pending = h->start_call("get_auth_state", Json::object());
  ASSERT_TRUE(pending);
  // Still pending after 100 ms shows that it is waiting rather than failing.
  EXPECT_EQ(pending->wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  { auto unlock = std::move(manager); }
  EXPECT_TRUE(pending->get().ok);
}

// With both the manager and its record locked by the test, these reads return empty results
// instead of waiting: no token, and a default AuthState.
TEST_F(SavedSignInTest, SnapshotAndTokenReadsDoNotWait) {
  sign_in("tok");
  auto manager = h->state->auth_manager->lock();
  auto record = manager->state->lock();
  EXPECT_EQ(manager->get_access_token(), std::nullopt);
  EXPECT_EQ(manager->auth_state_snapshot(), AuthState());
}

}  // namespace
}  // namespace quillmar::backend
