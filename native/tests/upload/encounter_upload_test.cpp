/*
 * Tests upload_encounter against a fake backend and storage, with a fake clock that the test
 * advances by hand. Each test puts answers on the fake for the presign, storage and notice paths.
 * It then starts the upload on a worker through run_task and moves the clock through any retry
 * waits. Last it checks the result, the order of the recorded requests and the log lines. Three
 * attempts are made, with waits of 1 s and then 2 s between them. A failed presign and a failed
 * storage put each use up an attempt, while a failed notice only warns.
 */
#include "upload/encounter_upload.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gzip.h"
#include "testing/gunzip.h"
#include "upload/session_upload_fixture.h"

namespace quillmar::upload {
namespace {

using namespace std::chrono_literals;
using testing::Answer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The session id holds a slash: it must stay one path segment.
constexpr const char* kSession = "live/7";
// The slash in kSession must arrive as %2F, so the fake matches these paths only if the id was
// escaped as a single segment.
constexpr const char* kPresignPath = "/api/live-sessions/live%2F7/presign-encounter";
constexpr const char* kNoticePath = "/api/live-sessions/live%2F7/encounter-uploaded";

class EncounterUploadTest : public SessionUploadTest {
 protected:
  // A presign answer pointing at the fake storage under `key`, with a secret query.
  void queue_presign(const std::string& key) {
    // The query on the upload address lets one test check that the secret never reaches a log and
    // another check that the query reaches the put unchanged.
    const std::string body = R"({"data":{"uploadUrl":")" + fake.storage_url(key) +
                             R"(?X-Signature=secret","s3Key":")" + key + R"("}})";
    // Queued answers are used once each, in order, so three calls to queue_presign hand out k1, k2
    // and k3 to three attempts in turn.
    fake.queue("POST", kPresignPath, Answer::json(body));
  }

  // Lines are captured by value because the lambda runs on another thread after start has
  // returned. The encounter index 3 and the name "Boss One" show up in the request bodies and the
  // logs.
  std::future<support::Result<std::string>> start(std::vector<std::string> lines = {"a", "b"}) {
    return run_task([this, lines](backend::ApiClient& api) {
      return upload_encounter(api, clock, kSession, 3, "Boss One", lines);
    });
  }

  // Lets the upload through its two waits, checking that they last 1 s and then 2 s.
  void pass_waits(std::initializer_list<std::chrono::seconds> waits) {
    // For each wait, the sleeper is checked to still be asleep 1 ms before the wait ends. It must
    // then wake on the last millisecond, so a wait shorter than asked fails the count check.
    for (const auto wait : waits) {
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(wait - 1ms);
      EXPECT_EQ(clock.sleeper_count(), 1u);
      clock.advance(1ms);
    }
  }

  bool logged(spdlog::level::level_enum level, const std::string& message) const {
    return logs.contains(level, kApiTarget, message);
  }
};

// Three 500 answers use up all three attempts. The error carries the last answer's text, "boom 3".
TEST_F(EncounterUploadTest, PresignFailingThreeTimes) {
  for (int i = 1; i <= 3; ++i)
    fake.queue("POST", kPresignPath, Answer::text(500, "boom " + std::to_string(i)));
  auto result = start();
  pass_waits({1s, 2s});
  auto answer = result.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(),
            "Failed to get presigned URL: HTTP 500 Internal Server Error - boom 3");
  EXPECT_THAT(request_log(),
              ElementsAre("POST " + std::string(kPresignPath), "POST " + std::string(kPresignPath),
                          "POST " + std::string(kPresignPath)));
  EXPECT_TRUE(logged(spdlog::level::warn,
                     "Failed to get presigned URL (attempt 1): Failed to get presigned URL: "
                     "HTTP 500 Internal Server Error - boom 1"));
  EXPECT_TRUE(logged(spdlog::level::info, "Retrying in 1s..."));
  EXPECT_TRUE(logged(spdlog::level::info, "Retrying in 2s..."));
  // A fourth attempt would have come after a 4 s wait. This line's absence shows that the retries
  // stop after three attempts.
  EXPECT_FALSE(logs.any_contains("Retrying in 4s"));
}

// `on` gives a standing answer for each key's storage path. Each attempt asks for a new presign
// first, so the puts go to k1, k2 and k3.
TEST_F(EncounterUploadTest, StorageRefusingThreeTimes) {
  for (const char* key : {"k1", "k2", "k3"}) {
    queue_presign(key);
    fake.on("PUT", std::string("/storage/") + key, Answer::text(403, "denied"));
  }
  auto result = start();
  pass_waits({1s, 2s});
  auto answer = result.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "S3 upload failed: HTTP 403 Forbidden - denied");
  EXPECT_THAT(request_log(), ElementsAre("POST " + std::string(kPresignPath), "PUT /storage/k1",
                                         "POST " + std::string(kPresignPath), "PUT /storage/k2",
                                         "POST " + std::string(kPresignPath), "PUT /storage/k3"));
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(logged(spdlog::level::warn, "S3 upload failed (attempt " + std::to_string(k) +
                                                "): HTTP 403 Forbidden - denied"));
  }
  EXPECT_TRUE(logged(spdlog::level::info, "Retrying upload in 1s..."));
  EXPECT_TRUE(logged(spdlog::level::info, "Retrying upload in 2s..."));
  // The presigned query holds "secret", and it must not appear in any logged failure.
  EXPECT_FALSE(logs.any_contains("secret"));
}

TEST_F(EncounterUploadTest, SecondAddressTakesTheLines) {
  queue_presign("k1");
  queue_presign("k2");
  // kBeforeHead makes the fake close the connection before it sends any response head, so the put
  // fails at the transport level instead of with an HTTP status.
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  fake.on("PUT", "/storage/k1", dropped);
  fake.on("POST", kNoticePath, Answer::json("{}"));
  auto result = start();
  // Only one wait happens here: the first attempt fails and the second succeeds.
  pass_waits({1s});
  auto answer = result.get();
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "k2");
  // The first put went out on the presign's kept connection, so it was tried once more
  // on a fresh one.
  EXPECT_THAT(request_log(), ElementsAre("POST " + std::string(kPresignPath), "PUT /storage/k1",
                                         "PUT /storage/k1", "POST " + std::string(kPresignPath),
                                         "PUT /storage/k2", "POST " + std::string(kNoticePath)));
  EXPECT_TRUE(logs.any_contains("S3 upload request failed (attempt 1): "));
  EXPECT_TRUE(logged(spdlog::level::info, "Successfully uploaded encounter 3 to k2 (attempt 2)"));

  // The indices follow the request log: 0 is the first presign, 1 and 2 are the two k1 puts, 3 is
  // the second presign, 4 is the k2 put and 5 is the notice.
  const auto requests = fake.requests();
  EXPECT_EQ(requests[0].body, R"({"encounterIdx":3})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer t0");
  const auto& put = requests[4];
  EXPECT_EQ(put.header("Content-Type"), "application/gzip");
  EXPECT_EQ(put.header("Content-Encoding"), "gzip");
  // The storage put carries no bearer token. It is authorized only by the presigned query checked
  // on the next line.
  EXPECT_EQ(put.header("Authorization"), std::nullopt);
  EXPECT_EQ(put.query, "X-Signature=secret");
  // The lines are joined with "\n" and no trailing line feed. "a\nb" is 3 bytes, which is where
  // "Compressed 3 bytes" comes from.
  EXPECT_EQ(testing::gunzip(put.body).data, "a\nb");
  EXPECT_EQ(requests[5].body, R"({"encounterIdx":3,"s3Key":"k2"})");
  EXPECT_TRUE(logged(spdlog::level::info, "Uploading encounter 3 (Boss One) with 2 lines"));
  EXPECT_TRUE(logged(spdlog::level::info,
                     "Compressed 3 bytes to " + std::to_string(put.body.size()) + " bytes"));
}

// Each case breaks the notice in a different way. The upload must still succeed with key k1, and
// only a warning is logged.
TEST_F(EncounterUploadTest, NoticeFailuresOnlyWarn) {
  const struct {
    const char* name;
    Answer notice;
    std::string warning;
    std::size_t notices;
  } cases[] = {
      {"500", Answer::text(500, "oops"),
       "Failed to notify encounter uploaded: HTTP 500 Internal Server Error - oops", 1},
      // Sent on the put's kept connection: tried once more on a fresh one.
      {"dropped",
       [] {
         Answer a;
         a.drop = Answer::Drop::kBeforeHead;
         return a;
       }(),
       "Failed to notify backend of upload: Failed to notify encounter uploaded", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared per case, so the notice count covers only this case's upload.
    fake.clear_requests();
    queue_presign("k1");
    fake.on("POST", kNoticePath, c.notice);
    // get is reached without advancing the clock, so a failed notice must never sleep on it;
    // otherwise this call would block.
    auto answer = start().get();
    // The standing notice answer is removed so that the next case can register its own.
    fake.forget("POST", kNoticePath);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, "k1");
    EXPECT_EQ(fake.requests_to("POST", kNoticePath).size(), c.notices);
    EXPECT_TRUE(logged(spdlog::level::warn, c.warning));
  }
}

// Even with no lines, the stored object must be a gzip stream with exactly one member, byte for
// byte equal to gzip_bytes("").
TEST_F(EncounterUploadTest, NoLinesStillMakeAMember) {
  queue_presign("k1");
  fake.on("POST", kNoticePath, Answer::json("{}"));
  auto answer = start({}).get();
  ASSERT_TRUE(answer);
  const auto stored = fake.stored("k1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, *support::gzip_bytes(""));
  EXPECT_EQ(testing::gunzip(*stored).members, 1);
}

}  // namespace
}  // namespace quillmar::upload
