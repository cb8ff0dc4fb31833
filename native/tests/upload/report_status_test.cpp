/*
 * Checks the get_report_status command end to end against the fake backend. The given token goes
 * out as a bearer header on one GET to the report's path. The reply is either the report reshaped
 * to a fixed set of keys or a plain failure text. Each case queues one answer, calls the command
 * through the harness, then checks both the reply and the recorded requests.
 */
#include "upload/report_status.h"

#include <gtest/gtest.h>

#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using support::json::Json;
using testing::Answer;

using ReportStatusTest = UploadTest;

TEST_F(ReportStatusTest, AnswersTheReportOrItsFailureText) {
  struct Case {
    const char* name;
    Answer answer;
    bool ok;
    std::string expected;  // the answer's JSON text, or the failure text
  };
  // Optional keys that are missing come back as null, and unknown keys are dropped. When metadata
  // is present it keeps only uploadSessionId, so an empty object gains that key as null.
  // keystoneLevel must be a JSON number that fits a signed 32-bit value: 2147483648 is one past
  // the largest, so it fails just as the string "12" does. HTTP errors carry the status and reason
  // phrase, and a 401 is answered as it is, with no second request.
  const Case cases[] = {
      {"only the required keys",
       Answer::json(R"({"data":{"report":{"reportId":"r1","status":"processing"}}})"), true,
       R"({"reportId":"r1","status":"processing","metadata":null,"zoneName":null,)"
       R"("difficulty":null,"keystoneLevel":null,"instanceType":null})"},
      {"every key, extra keys ignored",
       Answer::json(
           R"({"data":{"report":{"reportId":"r1","status":"complete","extra":1,)"
           R"("metadata":{"uploadSessionId":"s1","more":true},"zoneName":"Nerub-ar Palace",)"
           R"("difficulty":"Mythic","keystoneLevel":12,"instanceType":"raid"}},"meta":{}})"),
       true,
       R"({"reportId":"r1","status":"complete","metadata":{"uploadSessionId":"s1"},)"
       R"("zoneName":"Nerub-ar Palace","difficulty":"Mythic","keystoneLevel":12,"instanceType":"raid"})"},
      {"empty metadata and nulls",
       Answer::json(
           R"({"data":{"report":{"reportId":"r1","status":"s","metadata":{},"zoneName":null}}})"),
       true,
       R"({"reportId":"r1","status":"s","metadata":{"uploadSessionId":null},"zoneName":null,)"
       R"("difficulty":null,"keystoneLevel":null,"instanceType":null})"},
      {"404", Answer::text(404, "no such report"), false,
       "Failed to get report status (404 Not Found): no such report"},
      {"401 is not refreshed", Answer::text(401, "expired"), false,
       "Failed to get report status (401 Unauthorized): expired"},
      {"keystoneLevel as text",
       Answer::json(R"({"data":{"report":{"reportId":"r1","status":"s","keystoneLevel":"12"}}})"),
       false, "Failed to parse report response"},
      {"keystoneLevel beyond 32 bits",
       Answer::json(
           R"({"data":{"report":{"reportId":"r1","status":"s","keystoneLevel":2147483648}}})"),
       false, "Failed to parse report response"},
      {"status missing", Answer::json(R"({"data":{"report":{"reportId":"r1"}}})"), false,
       "Failed to parse report response"},
      {"report missing", Answer::json(R"({"data":{}})"), false, "Failed to parse report response"},
      {"not JSON", Answer::text(200, "<html>"), false, "Failed to parse report response"},
  };
  give_token("tok");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so the single-request check below sees only this case's GET.
    fake.clear_requests();
    fake.queue("GET", "/api/reports/r1", c.answer);
    const auto reply = call("get_report_status", {{"reportId", "r1"}});
    EXPECT_EQ(reply.ok, c.ok);
    // A success is compared as written JSON, which also pins the key order; a failure's value is a
    // plain string.
    EXPECT_EQ(c.ok ? support::json::write(reply.value) : reply.value.get<std::string>(),
              c.expected);
    const auto sent = fake.requests();
    // ASSERT rather than EXPECT, so sent[0] is never read from an empty list.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok");
    EXPECT_EQ(sent[0].header("User-Agent"), "Quillmar-Desktop/1.5.4");
  }
}

// First on the client's connections: a kept connection that ends before an answer is
// tried once more on a fresh one, as HTTP clients do.
TEST_F(ReportStatusTest, AnUnansweredRequestFailsWithTheOuterText) {
  give_token("tok");
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  fake.queue("GET", "/api/reports/r1", dropped);
  const auto reply = call("get_report_status", {{"reportId", "r1"}});
  EXPECT_FALSE(reply.ok);
  // The connection drops before any status line, so the reply is the bare outer text with no
  // detail. This request opened the connection, so it is not sent again.
  EXPECT_EQ(reply.value, "Failed to get report status");
  EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(ReportStatusTest, WithoutATokenNothingIsSent) {
  const auto reply = call("get_report_status", {{"reportId", "r1"}});
  EXPECT_FALSE(reply.ok);
  // The token is checked before any request is made, so the fake records nothing.
  EXPECT_EQ(reply.value, "No access token available");
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ReportStatusTest, TheIdIsOneEncodedPathSegment) {
  give_token();
  // Reserved characters and a dot segment are percent-encoded. The id can therefore neither add a
  // path level, nor walk up with "..", nor start a query or fragment.
  for (const auto& [id, path] :
       std::vector<std::pair<std::string, std::string>>{{"a/b", "/api/reports/a%2Fb"},
                                                        {"..", "/api/reports/%2E%2E"},
                                                        {"x?y#z", "/api/reports/x%3Fy%23z"}}) {
    fake.clear_requests();
    call("get_report_status", {{"reportId", id}});
    ASSERT_EQ(fake.requests().size(), 1u);
    EXPECT_EQ(fake.requests()[0].target, path);
  }
}

}  // namespace
}  // namespace quillmar::upload
