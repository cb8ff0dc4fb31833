#include <gtest/gtest.h>

#include "backend/backend_fixture.h"

namespace quillmar::backend {
namespace {

using support::json::Json;
using testing::Answer;
using testing::RefreshMode;

const std::string kAuth(support::targets::kAuth);
constexpr const char* kRefreshPath = "/api/desktop/refresh-token";

class TokenRefreshTest : public BackendTest {
 protected:
  support::Result<void> refresh() { return h->state->auth_manager->lock()->refresh_access_token(); }
  std::int64_t now() const { return h->clock.now_utc_ms() / 1000; }
  std::optional<std::string> saved_token(const char* key) {
    const Json saved = Json::parse(sandbox.read("com.quillmar.desktop/quillmar-config.json"));
    return protection->unprotect(saved.at(key).get<std::string>(), app_dir());
  }
};

TEST_F(TokenRefreshTest, RenewsBothTokensAndTheExpiryAndSaves) {
  sign_in("old", 5);
  fake.on("POST", kRefreshPath,
          Answer::json(R"({"data":{"token":"new","expiresIn":3600,"scope":"all"},"requestId":1})"));
  ASSERT_TRUE(refresh());
  const AuthState record = auth_state();
  EXPECT_EQ(record.access_token, "new");
  EXPECT_EQ(record.refresh_token, "new");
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
  EXPECT_TRUE(request.body.empty());
  EXPECT_TRUE(never_logged("new"));
}

TEST_F(TokenRefreshTest, Answers) {
  struct Case {
    Answer answer;
    std::string error;  // empty: success
    std::optional<std::int64_t> expires_in;
  };
  Answer cut = Answer::json(R"({"data":{"token":"n","expiresIn":1}})");
  cut.drop = Answer::Drop::kAfterHead;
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
    sign_in("old", 5);
    fake.queue("POST", kRefreshPath, c.answer);
    auto result = refresh();
    const AuthState record = auth_state();
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(record.expires_at, now() + *c.expires_in);
      continue;
    }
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

TEST_F(TokenRefreshTest, FailedSaveKeepsTheNewTokenInMemory) {
  sign_in("old", 5);
  std::filesystem::remove_all(app_dir());
  auto result = refresh();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "No such file or directory (os error 2)");
  EXPECT_EQ(auth_state().access_token, fake.current_token());
  EXPECT_NE(fake.current_token(), "old");
}

}  // namespace
}  // namespace quillmar::backend
