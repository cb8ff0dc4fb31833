/*
 * Tests refresh_access_token against a fake server, covering the request it sends, how each kind
 * of answer updates or leaves the AuthState, and saving the sealed new tokens. It also tests the
 * periodic refresh task, which wakes every 1800 s on the harness clock. The direct tests call the
 * function under the manager lock. The periodic tests spawn the task on the harness runtime, move
 * the fake clock, and wait for the task to sleep again before reading logs or slots.
 */
#include <gtest/gtest.h>

#include "backend/auth_tasks.h"
#include "backend/backend_fixture.h"
#include "testing/wait_for.h"

namespace quillmar::backend {
namespace {

using support::json::Json;
using testing::Answer;
using testing::RefreshMode;
using namespace std::chrono_literals;

const std::string kAuth(support::targets::kAuth);
const std::string kLib(support::targets::kLib);
constexpr const char* kRefreshPath = "/api/desktop/refresh-token";

class TokenRefreshTest : public BackendTest {
 protected:
  // Holds the manager lock for the whole refresh.
  support::Result<void> refresh() { return refresh_access_token(*h->state->auth_manager->lock()); }
  std::int64_t now() const { return h->clock.now_utc_ms() / 1000; }
  // Reads the saved JSON and unseals the token stored under `key`, using the app folder.
  std::optional<std::string> saved_token(const char* key) {
    const Json saved = Json::parse(sandbox.read("com.quillmar.desktop/quillmar-config.json"));
    return protection->unprotect(saved.at(key).get<std::string>(), app_dir());
  }
};

TEST_F(TokenRefreshTest, RenewsBothTokensAndTheExpiryAndSaves) {
  // The expiry of 5 s is long past, and 5 is kept unchanged on every failed refresh.
  sign_in("old", 5);
  fake.on("POST", kRefreshPath,
          Answer::json(R"({"data":{"token":"new","expiresIn":3600,"scope":"all"},"requestId":1})"));
  ASSERT_TRUE(refresh());
  const AuthState record = auth_state();
  EXPECT_EQ(record.access_token, "new");
  // The answer's single "token" replaces both tokens.
  EXPECT_EQ(record.refresh_token, "new");
  // The new expiry is the clock's seconds plus expiresIn.
  EXPECT_EQ(record.expires_at, now() + 3600);
  EXPECT_TRUE(record.is_authenticated);
  EXPECT_EQ(record.user_id, "user-1");
  EXPECT_EQ(saved_token("access_token"), "new");
  EXPECT_EQ(saved_token("refresh_token"), "new");
  // Only the AuthState changes: the slots are the callers' to fill.
  EXPECT_EQ(api_slot(), "old");
  EXPECT_TRUE(logs.contains(spdlog::level::info, kAuth, "Access token refreshed successfully"));

  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.target, kRefreshPath);
  EXPECT_EQ(request.header("Authorization"), "Bearer old");
  EXPECT_EQ(request.header("User-Agent"), "Quillmar-Desktop/1.5.4");
  // Only the bearer header authenticates; no body is sent.
  EXPECT_TRUE(request.body.empty());
  EXPECT_TRUE(never_logged("new"));
}

TEST_F(TokenRefreshTest, Answers) {
  struct Case {
    Answer answer;
    std::string error;  // empty: success
    std::optional<std::int64_t> expires_in;
  };
  // The head arrives but the body is cut, so parsing fails.
  Answer cut = Answer::json(R"({"data":{"token":"n","expiresIn":1}})");
  cut.drop = Answer::Drop::kAfterHead;
  // The connection drops before any head, so the request itself fails.
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  const std::vector<Case> cases = {
      {Answer::json(R"({"data":{"token":"n","expiresIn":-60}})"), "", -60},
      {Answer::text(401, "unauthorized"), "Token refresh failed: unauthorized", {}},
      {Answer::text(500), "Token refresh failed: ", {}},
      {Answer::json(R"({"data":{"token":"n","expiresIn":1.5}})"),
       "Failed to parse refresh response",
       {}},
      {Answer::json(R"({"data":{"token":"n","expiresIn":9223372036854775808}})"),
       "Failed to parse refresh response",
       {}},
      {Answer::json(R"({"data":{"token":"n"}})"), "Failed to parse refresh response", {}},
      {Answer::json(R"({"token":"n","expiresIn":1})"), "Failed to parse refresh response", {}},
      {cut, "Failed to parse refresh response", {}},
      {dropped, "Failed to refresh access token", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    // Restores the same starting record for every case.
    sign_in("old", 5);
    // The queued answer serves a single request.
    fake.queue("POST", kRefreshPath, c.answer);
    auto result = refresh();
    const AuthState record = auth_state();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(record.expires_at, now() + *c.expires_in);
      continue;
    }
    // On any failure the record keeps the old token and the expiry of 5.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
    EXPECT_EQ(record.access_token, "old");
    EXPECT_EQ(record.expires_at, 5);
  }
}

TEST_F(TokenRefreshTest, WithoutATokenNothingIsSent) {
  auto result = refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No access token available");
  EXPECT_TRUE(fake.requests().empty());
}

// The save fails after the swap, so the error is returned while memory already holds the fake's
// new token.
TEST_F(TokenRefreshTest, FailedSaveKeepsTheNewTokenInMemory) {
  sign_in("old", 5);
  std::filesystem::remove_all(app_dir());
  auto result = refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(auth_state().access_token, fake.current_token());
  EXPECT_NE(fake.current_token(), "old");
}

class PeriodicRefreshTest : public TokenRefreshTest {
 protected:
  void start() {
    // The task gets the runtime's stop token; shutdown uses it to end the task.
    h->runtime.spawn("periodic", [this](std::stop_token stop) {
      periodic_token_refresh_task(h->state->auth_manager, h->state->api_client,
                                  app::sign_in_hooks(*h->state), h->clock, stop);
    });
    // Waits for the first sleep, so the clock cannot move before the task starts waiting.
    ASSERT_TRUE(h->clock.wait_for_sleepers(1));
  }
  // Moves the clock and waits until the task sleeps again.
  void advance(std::chrono::seconds by) {
    h->clock.advance(by);
    ASSERT_TRUE(h->clock.wait_for_sleepers(1));
  }
  // Counts exact matches of the check message, one per pass.
  std::size_t checks() const {
    std::size_t count = 0;
    for (const auto& record : logs.records())
      count += record.message == "Periodic token refresh check..." ? 1 : 0;
    return count;
  }
};

// The first pass comes only after 1800 s, not at start-up. While signed out, no pass sends a
// request.
TEST_F(PeriodicRefreshTest, SignedOutOnlyChecksEvery1800Seconds) {
  start();
  advance(1799s);
  EXPECT_EQ(checks(), 0u);
  advance(1s);
  EXPECT_EQ(checks(), 1u);
  advance(1800s);
  EXPECT_EQ(checks(), 2u);
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(PeriodicRefreshTest, SignedInRenewsAndCopiesTheToken) {
  // An expiry of 1 s, so the first pass must refresh.
  sign_in("t0", 1);
  start();
  advance(1800s);
  const std::string fresh = fake.current_token();
  ASSERT_NE(fresh, "t0");
  EXPECT_EQ(api_slot(), fresh);
  EXPECT_EQ(uploader_slot(), fresh);
  for (const char* line : {"Periodic token refresh check...", "Token refreshed successfully",
                           "Refreshed token synced to api_client and uploader"}) {
    EXPECT_TRUE(logs.contains(spdlog::level::info, kLib, line)) << line;
  }

  // A failed pass changes nothing and the next one comes 1800 s later.
  fake.set_refresh_mode(RefreshMode::kRefuse);
  advance(1800s);
  EXPECT_TRUE(logs.contains(spdlog::level::err, kLib,
                            "Periodic token refresh failed: Token refresh failed: unauthorized"));
  EXPECT_TRUE(auth_state().is_authenticated);
  EXPECT_EQ(api_slot(), fresh);
  fake.set_refresh_mode(RefreshMode::kAcceptCurrentToken);
  advance(1800s);
  EXPECT_NE(api_slot(), fresh);
  // One success, one refusal, one success.
  EXPECT_EQ(fake.requests_to("POST", kRefreshPath).size(), 3u);
}

TEST_F(PeriodicRefreshTest, StopsWithItsToken) {
  start();
  h->runtime.shutdown();
  // No sleeper remains, so the task left its sleep once stopped.
  EXPECT_EQ(h->clock.sleeper_count(), 0u);
}

}  // namespace
}  // namespace quillmar::backend
