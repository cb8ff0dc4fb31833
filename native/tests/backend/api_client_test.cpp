/*
 * Tests drive the backend API client through the BackendTest fixture and the fake backend. Each
 * test signs in, sets answers for a path, calls a request function on the locked client, then
 * checks the result or error, the Authorization values the fake received, the token slots and the
 * log records. An answer given with fake.queue serves one request, in order, and takes precedence
 * over the lasting answer set with fake.on. A queued 401 followed by a lasting success therefore
 * models one expired token. A 401 leads to one refresh and one retry; other statuses are reported
 * and not retried.
 */
#include "backend/api_client.h"

#include <gtest/gtest.h>

#include "backend/backend_fixture.h"
#include "backend/guilds.h"
#include "backend/live_sessions.h"

namespace quillmar::backend {
namespace {

using support::json::Json;
using testing::Answer;
using testing::RefreshMode;

// Target of the request made by get_my_guilds; the tests both queue answers under it and count
// requests to it.
constexpr const char* kGuildsPath = "/api/guilds/my";
// A data envelope holding one complete guild entry; cases that should succeed expect exactly one
// decoded guild.
constexpr const char* kOneGuild =
    R"({"data":[{"guildId":"g1","region":"eu","realmSlug":"silvermoon","guildName":"Quill",)"
    R"("characterCount":2,"characterNames":["Ana","Bo"]}]})";

// Adds one helper to the shared fixture so each case can call get_my_guilds the same way.
class ApiClientTest : public BackendTest {
 protected:
  // The ApiClient stays locked for the whole call, including any refresh and retry that a 401
  // starts.
  support::Result<std::vector<GuildInfo>> guilds() {
    return get_my_guilds(*h->state->api_client->lock());
  }
};

// Each row fixes the first answer's status, how the fake treats a refresh, and the second answer.
// It then checks the error text, the Authorization values in order, and where the tokens end up.
TEST_F(ApiClientTest, RequestRule) {
  // "<new>" stands for the token the fake issued on refresh.
  struct Case {
    const char* name;
    // Status of the first guild answer; 200 sends kOneGuild, any other status sends the text
    // "first".
    int first;
    // How the fake answers the refresh request that a 401 starts.
    RefreshMode refresh;
    // Status of the answer to the retry; 0 queues no second answer, because no retry happens in
    // that case.
    int second;
    // Expected Authorization values in order. After a 401 the middle one belongs to the refresh
    // request, which the fake also records; the refused row shows this, having two values and no
    // retry.
    std::vector<std::string> authorizations;
    std::string error;  // empty: success
    // Expected content of the ApiClient slot after the call.
    std::string slot;
  };
  // A refused refresh ends with the generic operation message and leaves t0 in place. A 404 sends
  // one request only.
  const std::vector<Case> cases = {
      {"200 at once", 200, RefreshMode::kAcceptCurrentToken, 0, {"Bearer t0"}, "", "t0"},
      {"401, refreshed, 200",
       401,
       RefreshMode::kAcceptCurrentToken,
       200,
       {"Bearer t0", "Bearer t0", "Bearer <new>"},
       "",
       "<new>"},
      {"401, refreshed, 401 again",
       401,
       RefreshMode::kAcceptCurrentToken,
       401,
       {"Bearer t0", "Bearer t0", "Bearer <new>"},
       "Failed to get guilds: HTTP 401 Unauthorized - second",
       "<new>"},
      {"401, refreshed, 500",
       401,
       RefreshMode::kAcceptCurrentToken,
       500,
       {"Bearer t0", "Bearer t0", "Bearer <new>"},
       "Failed to get guilds: HTTP 500 Internal Server Error - second",
       "<new>"},
      {"401, refresh refused",
       401,
       RefreshMode::kRefuse,
       0,
       {"Bearer t0", "Bearer t0"},
       "Failed to get user guilds",
       "t0"},
      {"404 is not retried",
       404,
       RefreshMode::kAcceptCurrentToken,
       0,
       {"Bearer t0"},
       "Failed to get guilds: HTTP 404 Not Found - first",
       "t0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared so authorizations() holds only this case's requests.
    fake.clear_requests();
    // Resets both tokens and the slot to t0, undoing any refresh an earlier case made.
    sign_in("t0");
    fake.set_refresh_mode(c.refresh);
    // The bodies "first" and "second" show in the error text which answer produced it, as in "-
    // second".
    fake.queue("GET", kGuildsPath,
               c.first == 200 ? Answer::json(kOneGuild) : Answer::text(c.first, "first"));
    if (c.second != 0) {
      fake.queue("GET", kGuildsPath,
                 c.second == 200 ? Answer::json(kOneGuild) : Answer::text(c.second, "second"));
    }
    auto result = guilds();
    // Swaps "<new>" (5 characters) for the fake's current token; after a refresh, "Bearer <new>"
    // becomes "Bearer " followed by the issued token. Only the first occurrence is replaced, which
    // is enough because each value holds at most one.
    const auto resolve = [&](std::string text) {
      if (const auto at = text.find("<new>"); at != std::string::npos)
        text.replace(at, 5, fake.current_token());
      return text;
    };
    std::vector<std::string> expected;
    for (const auto& value : c.authorizations)
      expected.push_back(resolve(value));
    EXPECT_EQ(authorizations(), expected);
    // An empty error column marks a success case.
    if (c.error.empty()) {
      ASSERT_TRUE(result) << result.error().chain();
      EXPECT_EQ(result->size(), 1u);
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().message(), c.error);
    }
    EXPECT_EQ(api_slot(), resolve(c.slot));
    // The refresh replaced both tokens of the sign-in, or neither.
    EXPECT_EQ(auth_state().access_token, resolve(c.slot));
    EXPECT_EQ(auth_state().refresh_token, resolve(c.slot));
  }
}

// When a refresh is refused, the top message names only the operation, and the first cause joins
// the 401 with the refresh error. Three log records at warn, info and err trace the attempt.
TEST_F(ApiClientTest, FailedRefreshIsLoggedAndNamedUnderTheOperation) {
  sign_in("t0");
  fake.set_refresh_mode(RefreshMode::kRefuse);
  // A lasting 401, so any retry would also be refused.
  fake.on("GET", kGuildsPath, Answer::text(401, "nope"));
  auto result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to get user guilds");
  ASSERT_FALSE(result.error().causes().empty());
  EXPECT_EQ(result.error().causes()[0],
            "HTTP 401 and token refresh failed: Token refresh failed: unauthorized");
  const std::string target(support::targets::kApiClient);
  EXPECT_TRUE(logs.contains(spdlog::level::warn, target,
                            "Request returned 401, attempting token refresh..."));
  EXPECT_TRUE(logs.contains(spdlog::level::info, target, "Attempting token refresh after 401..."));
  EXPECT_TRUE(logs.contains(spdlog::level::err, target,
                            "Token refresh failed: Token refresh failed: unauthorized"));
  // The access token must appear in no log record at any level.
  EXPECT_TRUE(never_logged("t0"));
}

// Without sign_in the slot holds no token, so nothing reaches the fake and the cause says so.
TEST_F(ApiClientTest, EmptySlotSendsNothingAndEmptyTextIsStillSent) {
  auto result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to get user guilds");
  EXPECT_EQ(result.error().causes().at(0), "No access token available");
  EXPECT_TRUE(fake.requests().empty());

  // After sign-out the slot holds the empty text: "Bearer " goes out, and the refresh
  // fails as the sign-in holds no token.
  h->state->api_client->lock()->set_token(std::string());
  EXPECT_EQ(h->state->api_client->lock()->get_token(), std::string());
  fake.on("GET", kGuildsPath, Answer::text(401, "who"));
  result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().causes().at(0),
            "HTTP 401 and token refresh failed: No access token available");
  // "Bearer " on the wire; HTTP drops a field value's trailing blank on reading.
  EXPECT_EQ(authorizations(), std::vector<std::string>{"Bearer"});
}

// Without an auth manager a 401 ends the call at once. The only request is the first guild call;
// no refresh or retry reaches the fake.
TEST_F(ApiClientTest, WithoutAuthManagerA401CannotBeRefreshed) {
  sign_in("t0");
  h->state->api_client->lock()->auth = nullptr;
  fake.on("GET", kGuildsPath, Answer::text(401));
  auto result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().causes().at(0),
            "HTTP 401 and token refresh failed: No auth manager configured for token refresh");
  EXPECT_EQ(fake.requests().size(), 1u);
}

// The client keeps its connection: calls one after the other, a refresh among them,
// travel over one.
TEST_F(ApiClientTest, ASequenceOfCallsThroughOneClientUsesOneConnection) {
  sign_in("t0");
  fake.on("GET", kGuildsPath, Answer::json(kOneGuild));
  // Only the first call meets this queued 401. Its refresh and retry, and every later call, get
  // the lasting success.
  fake.queue("GET", kGuildsPath, Answer::text(401));
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(guilds());
  // Six requests for five calls: the extra one is the retry after the single refresh.
  EXPECT_EQ(fake.requests_to("GET", kGuildsPath).size(), 6u);
  EXPECT_EQ(fake.connection_count(), 2u);  // the refresh has a client of its own
  // A second round of five calls must open no new connection.
  const auto before = fake.connection_count();
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(guilds());
  EXPECT_EQ(fake.connection_count(), before);
}

// Transport failures, as opposed to HTTP errors, are reported with their own causes. The cause
// depends on whether a refresh came before the failed request.
TEST_F(ApiClientTest, TransportFailures) {
  sign_in("t0");
  fake.queue("GET", kGuildsPath, Answer::text(401));
  // Every later answer is dropped: a request on a kept connection that ends before any
  // answer is sent once more on a fresh one, which is dropped as well.
  Answer dropped;
  // The fake ends the connection before sending any status line.
  dropped.drop = Answer::Drop::kBeforeHead;
  fake.on("GET", kGuildsPath, dropped);
  auto result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to get user guilds");
  // The retry after a successful refresh failed in transport, so the cause names the refresh.
  EXPECT_EQ(result.error().causes().at(0), "Request failed after token refresh");
  // The refreshed token stays although the retry failed.
  EXPECT_EQ(api_slot(), "refreshed-1");

  // The refreshed token now meets no 401, so the same failure is reported as a plain "Request
  // failed".
  result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().causes().at(0), "Request failed");
}

// Error texts join the operation, the status code, its reason phrase and the body after " - ".
TEST_F(ApiClientTest, StatusTexts) {
  sign_in("t0");
  struct Case {
    Answer answer;
    std::string error;
  };
  // Sends the head and then ends after 4 body bytes. The message shows an empty body, not the
  // partial one.
  Answer cut = Answer::text(500, "this body breaks off");
  cut.drop = Answer::Drop::kAfterHead;
  cut.drop_after_bytes = 4;
  // A 302 whose Location points to another path on the fake. It is reported as an error with an
  // empty body.
  Answer redirect = Answer::text(302);
  redirect.headers.emplace_back("Location", fake.base_url() + "/elsewhere");
  // A status with no known reason phrase, such as 599, is shown as "<unknown status code>".
  const std::vector<Case> cases = {
      {Answer::text(404, "no such thing"),
       "Failed to get guilds: HTTP 404 Not Found - no such thing"},
      {Answer::text(599, "odd"), "Failed to get guilds: HTTP 599 <unknown status code> - odd"},
      {redirect, "Failed to get guilds: HTTP 302 Found - "},
      {cut, "Failed to get guilds: HTTP 500 Internal Server Error - "},
  };
  for (const auto& c : cases) {
    fake.queue("GET", kGuildsPath, c.answer);
    auto result = guilds();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.error);
  }
  // The redirect was not followed.
  EXPECT_TRUE(fake.requests_to("GET", "/elsewhere").empty());
}

// Only a JSON object with a single data array is accepted. Extra members are ignored, but a
// repeated data key, a top-level array, text that is not JSON and a null data value are all
// refused.
TEST_F(ApiClientTest, Envelopes) {
  sign_in("t0");
  struct Case {
    std::string body;
    bool ok;
  };
  // A success head whose body ends after 10 bytes; the truncated JSON counts as a parse failure.
  Answer cut = Answer::json(kOneGuild);
  cut.drop = Answer::Drop::kAfterHead;
  cut.drop_after_bytes = 10;
  const std::vector<Case> cases = {
      {R"({"data":[],"meta":{"page":1},"ok":true})", true},
      {R"({"items":[]})", false},
      {R"({"data":[],"data":[]})", false},
      {R"([{"data":[]}])", false},
      {"not json", false},
      {R"({"data":null})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.queue("GET", kGuildsPath, Answer::json(c.body));
    auto result = guilds();
    EXPECT_EQ(result.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_EQ(result.error().message(), "Failed to parse guilds response");
    }
  }
  fake.queue("GET", kGuildsPath, cut);
  auto result = guilds();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Failed to parse guilds response");

  // Too deep, too large or too many values for an answer: refused with the reason
  // among the causes.
  std::string empties = R"({"data":[{})";
  // Adds kMaxAnswerValues - 1 more empty objects, so the entries alone reach the limit. Together
  // with the enclosing array and object, the answer exceeds it.
  for (std::size_t i = 1; i < kMaxAnswerValues; ++i)
    empties += ",{}";
  empties += "]}";
  // 150000 nested arrays exceed the 128-level limit. 17 << 20 bytes of string exceed the
  // 16777216-byte (16 << 20) size limit, which is checked while the body is read.
  const std::pair<std::string, std::string> refused[] = {
      {empties, "more than 100000 values"},
      {R"({"data":[],"x":)" + std::string(150000, '[') + std::string(150000, ']') + "}",
       "nesting deeper than 128 levels"},
      {R"({"data":[],"x":")" + std::string(17 << 20, 'x') + "\"}",
       "error decoding response body: the response is larger than 16777216 bytes"},
  };
  for (const auto& [body, cause] : refused) {
    fake.queue("GET", kGuildsPath, Answer::json(body));
    result = guilds();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Failed to parse guilds response");
    // The reason appears somewhere in the error's cause chain, not in the top message.
    EXPECT_NE(result.error().chain().find(cause), std::string::npos) << result.error().chain();
  }
}

// decode_guild_info is called directly on single entries. A negative characterCount and unknown
// extra keys are accepted. A missing characterNames, a fractional count, 2147483648 (one past the
// largest 32-bit signed value), a numeric guildId and a non-object entry are each refused.
TEST_F(ApiClientTest, GuildAnswers) {
  struct Case {
    std::string entry;
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"({"guildId":"g","region":"us","realmSlug":"r","guildName":"n","characterCount":-1,"characterNames":[]})",
       true},
      {R"({"guildId":"g","region":"us","realmSlug":"r","guildName":"n","characterCount":1,"characterNames":["a"],"rank":3})",
       true},
      {R"({"guildId":"g","region":"us","realmSlug":"r","guildName":"n","characterCount":1})",
       false},
      {R"({"guildId":"g","region":"us","realmSlug":"r","guildName":"n","characterCount":1.5,"characterNames":[]})",
       false},
      {R"({"guildId":"g","region":"us","realmSlug":"r","guildName":"n","characterCount":2147483648,"characterNames":[]})",
       false},
      {R"({"guildId":7,"region":"us","realmSlug":"r","guildName":"n","characterCount":1,"characterNames":[]})",
       false},
      {R"("g")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    auto decoded = decode_guild_info(Json::parse(c.entry));
    EXPECT_EQ(decoded.has_value(), c.ok);
  }
}

// Through the command layer, a success reply carries the guilds as JSON in a fixed key order,
// whatever the order in the answer. Unknown keys such as extra are dropped.
TEST_F(ApiClientTest, GetMyGuildsCommand) {
  sign_in("t0");
  fake.queue("GET", kGuildsPath,
             Answer::json(R"({"data":[{"characterNames":["Ana","Bo"],"characterCount":-1,)"
                          R"("guildName":"Quill","realmSlug":"silvermoon","region":"eu",)"
                          R"("guildId":"g1","extra":true}]})"));
  auto reply = h->call("get_my_guilds");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(support::json::write(reply->value),
            R"([{"guildId":"g1","region":"eu","realmSlug":"silvermoon","guildName":"Quill",)"
            R"("characterCount":-1,"characterNames":["Ana","Bo"]}])");

  fake.queue("GET", kGuildsPath, Answer::json(R"({"data":[]})"));
  reply = h->call("get_my_guilds");
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(support::json::write(reply->value), "[]");

  // The refresh succeeds but the retry gets a second 401; the reply fails and its value is the
  // error message text.
  fake.set_refresh_mode(RefreshMode::kAcceptCurrentToken);
  fake.queue("GET", kGuildsPath, Answer::text(401, "expired"));
  fake.queue("GET", kGuildsPath, Answer::text(401, "still"));
  reply = h->call("get_my_guilds");
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "Failed to get guilds: HTTP 401 Unauthorized - still");

  // With no token, the command reply carries only the generic top message, without the cause.
  h->state->api_client->lock()->set_token(std::nullopt);
  reply = h->call("get_my_guilds");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->value, "Failed to get user guilds");
}

// A GET sends the bearer token and the User-Agent, but no Content-Type and no body.
TEST_F(ApiClientTest, GuildRequestCarriesTheBearerTokenAndOurUserAgentOnly) {
  sign_in("t0");
  fake.on("GET", kGuildsPath, Answer::json(R"({"data":[]})"));
  ASSERT_TRUE(guilds());
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.target, "/api/guilds/my");
  EXPECT_EQ(request.header("Authorization"), "Bearer t0");
  EXPECT_EQ(request.header("User-Agent"), "Quillmar-Desktop/1.5.4");
  EXPECT_FALSE(request.header("Content-Type"));
  EXPECT_TRUE(request.body.empty());
}

// ----- live sessions -----

TEST_F(ApiClientTest, StartLiveSessionSendsItsBodyByteForByte) {
  // The start answer has status 201 and an extra key, both of which are accepted.
  sign_in("t0");
  fake.on("POST", "/api/live-sessions/start",
          Answer::json(R"({"data":{"sessionId":"s-1","presignPrefix":"p/1","more":1}})", 201));
  // A zone name with quotes and a negative zone id check escaping and signed numbers in the
  // request body.
  auto started =
      start_live_session(*h->state->api_client->lock(), "Nerub-ar \"Palace\"", -1, "raid");
  ASSERT_TRUE(started) << started.error().chain();
  EXPECT_EQ(*started, (LiveSessionResponse{"s-1", "p/1"}));
  const auto request = fake.requests().at(0);
  EXPECT_EQ(request.method, "POST");
  // Body keys appear in alphabetical order, with the quotes escaped.
  EXPECT_EQ(request.body,
            R"({"instanceType":"raid","zoneId":-1,"zoneName":"Nerub-ar \"Palace\""})");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("Authorization"), "Bearer t0");
  const std::string target(support::targets::kApiClient);
  // The log record quotes the zone name unescaped, followed by the id and the instance type.
  EXPECT_TRUE(logs.contains(spdlog::level::info, target,
                            "Starting live session for zone: Nerub-ar \"Palace\" (-1) type: raid"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, target, "Started live session: s-1"));
}

// A start answer needs both sessionId and presignPrefix as strings inside data. Fields at the top
// level are not read.
TEST_F(ApiClientTest, LiveSessionAnswers) {
  sign_in("t0");
  struct Case {
    std::string start_body;
    std::string error;
  };
  const std::vector<Case> starts = {
      {R"({"data":{"sessionId":"s"}})", "Failed to parse live session response"},
      {R"({"data":{"sessionId":1,"presignPrefix":"p"}})", "Failed to parse live session response"},
      {R"({"sessionId":"s","presignPrefix":"p"})", "Failed to parse live session response"},
  };
  for (const auto& c : starts) {
    fake.queue("POST", "/api/live-sessions/start", Answer::json(c.start_body));
    auto started = start_live_session(*h->state->api_client->lock(), "Zone", 1, "dungeon");
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), c.error);
  }
  // An HTTP error on start is named after the start operation.
  fake.queue("POST", "/api/live-sessions/start", Answer::text(409, "busy"));
  auto started = start_live_session(*h->state->api_client->lock(), "Zone", 1, "mythic_plus");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Failed to start live session: HTTP 409 Conflict - busy");

  struct Complete {
    std::string body;
    // An empty value means the test expects the parse-failure message.
    std::optional<CompleteSessionResponse> answer;
    // An empty value means no log record is checked for that row.
    std::string log_line;
  };
  // success is required; status and encounterCount are optional, and null counts the same as
  // absent. encounterCount must be a whole number that fits in 32 bits. The log shows the count as
  // "None" or "Some(3)".
  const std::vector<Complete> completes = {
      {R"({"data":{"success":true}})", CompleteSessionResponse{true, {}, {}},
       "Completed live session, encounters: None"},
      {R"({"data":{"success":false,"status":null,"encounterCount":null}})",
       CompleteSessionResponse{false, {}, {}}, ""},
      {R"({"data":{"success":true,"status":"done","encounterCount":3}})",
       CompleteSessionResponse{true, "done", 3}, "Completed live session, encounters: Some(3)"},
      {R"({"data":{"success":true,"encounterCount":2147483648}})", std::nullopt, ""},
      {R"({"data":{"success":true,"encounterCount":2.5}})", std::nullopt, ""},
      {R"({"data":{"status":"done"}})", std::nullopt, ""},
  };
  for (const auto& c : completes) {
    SCOPED_TRACE(c.body);
    fake.queue("POST", "/api/live-sessions/abc/complete", Answer::json(c.body));
    auto completed = complete_live_session(*h->state->api_client->lock(), "abc");
    if (c.answer) {
      ASSERT_TRUE(completed);
      EXPECT_EQ(*completed, *c.answer);
    } else {
      ASSERT_FALSE(completed);
      EXPECT_EQ(completed.error().message(), "Failed to parse complete session response");
    }
    if (!c.log_line.empty()) {
      EXPECT_TRUE(logs.contains(spdlog::level::info, std::string(support::targets::kApiClient),
                                c.log_line));
    }
  }
}

// The session id is percent-encoded as one path segment. "/" becomes %2F, ".." becomes %2E%2E so
// it cannot mean a parent path, and "?", "=" and "#" are encoded so they start no query or
// fragment.
TEST_F(ApiClientTest, CompleteCarriesNoBodyAndIdsStayOneSegment) {
  sign_in("t0");
  struct Case {
    std::string id;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"abc-123", "/api/live-sessions/abc-123/complete"},
      {"a/b", "/api/live-sessions/a%2Fb/complete"},
      {"..", "/api/live-sessions/%2E%2E/complete"},
      {"x?y=1#z", "/api/live-sessions/x%3Fy%3D1%23z/complete"},
  };
  for (const auto& c : cases) {
    // Cleared so requests()[0] is this case's request.
    fake.clear_requests();
    (void)complete_live_session(*h->state->api_client->lock(), c.id);
    ASSERT_EQ(fake.requests().size(), 1u);
    const auto request = fake.requests()[0];
    EXPECT_EQ(request.target, c.target);
    EXPECT_TRUE(request.body.empty());
    EXPECT_FALSE(request.header("Content-Type"));
    EXPECT_EQ(request.header("Authorization"), "Bearer t0");
  }
}

// ----- report visibility -----

TEST_F(ApiClientTest, VisibilityBodiesAndAnswers) {
  sign_in("t0");
  // The space in the report id is sent as %20.
  fake.on("PATCH", "/api/reports/r%201/visibility", Answer::text(204));
  // The guild ids are sent in the order given, not sorted.
  ASSERT_TRUE(update_report_visibility(*h->state->api_client->lock(), "r 1", {"g2", "g1"}));
  // An empty list still sends an empty sharedGuildIds array.
  ASSERT_TRUE(update_report_visibility(*h->state->api_client->lock(), "r 1", {}));
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "PATCH");
  // Keys appear in alphabetical order, and visibility is "Guild" in both bodies.
  EXPECT_EQ(requests[0].body, R"({"sharedGuildIds":["g2","g1"],"visibility":"Guild"})");
  EXPECT_EQ(requests[1].body, R"({"sharedGuildIds":[],"visibility":"Guild"})");
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  const std::string target(support::targets::kApiClient);
  EXPECT_TRUE(logs.contains(spdlog::level::info, target,
                            "Updating report r 1 visibility to Guild with 2 guilds"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, target, "Updated report r 1 visibility to Guild"));

  // Replaces the lasting answer for this path with a 403.
  fake.on("PATCH", "/api/reports/r%201/visibility", Answer::text(403, "not yours"));
  auto denied = update_report_visibility(*h->state->api_client->lock(), "r 1", {"g1"});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(),
            "Failed to update visibility: HTTP 403 Forbidden - not yours");

  // With no token, only the generic operation message remains.
  h->state->api_client->lock()->set_token(std::nullopt);
  denied = update_report_visibility(*h->state->api_client->lock(), "r 1", {"g1"});
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().message(), "Failed to update report visibility");
}

}  // namespace
}  // namespace quillmar::backend
