/*
 * Tests the two session log uploads against the fake backend and storage. Both ask the backend for
 * a presigned upload, a POST whose JSON names the file and says whether it is public. Both then
 * PUT the gzip bytes to the returned storage URL without the bearer header, and answer the report
 * id. A raid upload sends an existing compressed copy unchanged and deletes it. A key upload first
 * checks the line count, joins the buffer's lines, compresses them into a copy and removes that
 * copy. The fixture runs each upload on its own thread holding the ApiClient lock and blocks on
 * the result.
 */
#include "upload/session_log_upload.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/gzip.h"
#include "testing/full_disk.h"
#include "testing/gunzip.h"
#include "upload/session_upload_fixture.h"

namespace quillmar::upload {
namespace {

namespace fs = std::filesystem;
using testing::Answer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kPresignPath = "/api/realtime/presign-upload";
// The log header that a KeyLog carries apart from its buffer file; it counts as one line of the
// log.
constexpr const char* kHeader = "COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1";

class SessionLogUploadTest : public SessionUploadTest {
 protected:
  // The upload URL points at the fake storage under `key` and carries a sig query, which
  // RaidLogIsStreamedThenDeleted requires to stay out of every log record. The extra top-level key
  // must be ignored by the parser.
  void answer_presign(const std::string& report, const std::string& key) {
    fake.on("POST", kPresignPath,
            Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url(key) +
                         R"(?sig=secret","reportId":")" + report + R"("},"extra":1})"));
  }

  // A key buffer file with `count` event lines, and the lines as the key's log holds them.
  KeyLog key_log(int count, std::vector<std::string>* lines = nullptr) {
    // The file holds only the event lines, while the header lives in the KeyLog and comes first in
    // `all`. So `count` event lines make count + 1 log lines: 98 give 99.
    std::string text;
    std::vector<std::string> all = {kHeader};
    for (int i = 0; i < count; ++i) {
      const std::string line = "1/31 18:45:02.000  SPELL_DAMAGE,line " + std::to_string(i);
      text += line + "\n";
      all.push_back(line);
    }
    if (lines)
      *lines = all;
    return KeyLog{{kHeader}, box.write("quillmar_upload_20240131_184502000.log", text)};
  }

  support::Result<std::string> raid(const fs::path& copy, bool is_public = true) {
    // The lambda captures by reference, which holds because get() waits for the task before this
    // frame ends.
    return run_task([&](backend::ApiClient& api) {
             return upload_final_raid_log(api, clock, copy, "Liberation of Something", is_public);
           })
        .get();
  }

  support::Result<std::string> key(const KeyLog& log, bool timed = true) {
    // The zone and level 12 are fixed, and the last argument false makes the presign body say
    // isPublic false.
    return run_task([&](backend::ApiClient& api) {
             return upload_mplus_log(api, clock, log, "The Example Vault", 12, timed, false);
           })
        .get();
  }

  bool logged(const std::string& message) const {
    return logs.contains(spdlog::level::info, kApiTarget, message);
  }
};

// Names are built from the zone and the clock's milliseconds, and for keys also from the level and
// outcome. Each space becomes an underscore, while a tab is kept. The level is always written
// after a plus, so -1 becomes +-1, and the outcome word is timed or depleted. The stamp has whole
// seconds only, so adding 999 ms to a clock that sits on a whole second keeps the same name. Time
// 0 still formats.
TEST_F(SessionLogUploadTest, UploadNames) {
  EXPECT_EQ(raid_upload_name("Liberation of Something", clock.now_utc_ms()),
            "raid_Liberation_of_Something_20240131_184502.txt.gz");
  EXPECT_EQ(raid_upload_name("Halls  of\tStone", 0),
            "raid_Halls__of\tStone_19700101_000000.txt.gz");
  EXPECT_EQ(mplus_upload_name("The Example Vault", 12, true, clock.now_utc_ms()),
            "mplus_The_Example_Vault_+12_timed_20240131_184502.txt.gz");
  EXPECT_EQ(mplus_upload_name("Vault", -1, false, clock.now_utc_ms() + 999),
            "mplus_Vault_+-1_depleted_20240131_184502.txt.gz");
}

TEST_F(SessionLogUploadTest, RaidLogIsStreamedThenDeleted) {
  answer_presign("report-1", "r1");
  // The copy is already gzip, as the raid upload expects; `*` takes the bytes out of the Result.
  const std::string compressed = *support::gzip_bytes(std::string(kHeader) + "\nline\n");
  const fs::path copy = box.write("quillmar_upload_20240131_184502000.gz", compressed);
  auto answer = raid(copy);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "report-1");
  EXPECT_THAT(request_log(), ElementsAre("POST /api/realtime/presign-upload", "PUT /storage/r1"));
  const auto requests = fake.requests();
  EXPECT_EQ(requests[0].body,
            R"({"contentType":"application/gzip",)"
            R"("fileName":"raid_Liberation_of_Something_20240131_184502.txt.gz","isPublic":true})");
  // The PUT body is the file's bytes unchanged, with no content encoding declared and no bearer
  // header sent to storage.
  EXPECT_EQ(requests[1].body, compressed);
  EXPECT_EQ(requests[1].header("Content-Type"), "application/gzip");
  EXPECT_EQ(requests[1].header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);
  // A successful raid upload deletes its compressed copy.
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_TRUE(logged("Uploading final raid log from compressed file: " + copy.string()));
  EXPECT_TRUE(logged("Uploading " + std::to_string(compressed.size()) +
                     " bytes compressed data for report report-1"));
  EXPECT_TRUE(logged("Successfully uploaded final raid log, report ID: report-1"));
  // No record may show the presigned URL's sig query.
  EXPECT_FALSE(logs.any_contains("secret"));
}

// Each row states how far the upload got and what is left on disk. The copy is kept when the
// presign fails, since nothing was sent, and also when the connection to storage is lost. It is
// gone once storage answers with a refusal. With no copy the presign still goes out first, so the
// file is read only after a good presign. Error texts join the HTTP status, the reason phrase and
// the body.
TEST_F(SessionLogUploadTest, RaidLogFailures) {
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  const struct {
    const char* name;
    std::optional<Answer> presign;  // none: a good presign
    std::optional<Answer> put;
    bool write_copy;
    std::string error;
    std::vector<std::string> requests;
    bool copy_left;
  } cases[] = {
      {"presign refused",
       Answer::text(502, "down"),
       std::nullopt,
       true,
       "Failed to get presigned URL: HTTP 502 Bad Gateway - down",
       {"POST /api/realtime/presign-upload"},
       true},
      {"presign unreadable",
       Answer::json(R"({"data":{"uploadUrl":"x"}})"),
       std::nullopt,
       true,
       "Failed to parse presign response",
       {"POST /api/realtime/presign-upload"},
       true},
      {"no copy",
       std::nullopt,
       std::nullopt,
       false,
       "Failed to read compressed file",
       {"POST /api/realtime/presign-upload"},
       false},
      {"storage refuses",
       std::nullopt,
       Answer::text(403, "denied"),
       true,
       "Failed to upload to S3: HTTP 403 Forbidden - denied",
       {"POST /api/realtime/presign-upload", "PUT /storage/r1"},
       false},
      // The put went out on the presign's kept connection: tried once more on a fresh one.
      {"connection lost",
       std::nullopt,
       dropped,
       true,
       "Failed to upload to S3",
       {"POST /api/realtime/presign-upload", "PUT /storage/r1", "PUT /storage/r1"},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    // The good presign is set first, and a row's own presign answer then replaces it.
    answer_presign("report-1", "r1");
    // The answers stand for the call: a kept connection that ends before an answer is
    // tried once more on a fresh one, as HTTP clients do.
    if (c.presign)
      fake.on("POST", kPresignPath, *c.presign);
    if (c.put)
      fake.on("PUT", "/storage/r1", *c.put);
    // Every row uses the same path, and it is removed at the end of each row, so a row without
    // write_copy finds nothing there.
    const fs::path copy = box / "copy.gz";
    if (c.write_copy)
      box.write("copy.gz", *support::gzip_bytes("x\n"));
    auto answer = raid(copy);
    // Both answers are forgotten after the call, so no row's answers carry over into the next.
    fake.forget("POST", kPresignPath);
    fake.forget("PUT", "/storage/r1");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_EQ(request_log(), c.requests);
    EXPECT_EQ(fs::exists(copy), c.copy_left);
    fs::remove(copy);
  }
}

TEST_F(SessionLogUploadTest, KeyLogIsTheJoinedLines) {
  answer_presign("report-7", "m1");
  std::vector<std::string> lines;
  KeyLog log = key_log(100, &lines);
  // A line that is not valid UTF-8 stays out, as it does when the buffer is read back.
  {
    // Appended in binary mode so the bytes reach the file as written.
    std::ofstream append(log.buffer_file, std::ios::app | std::ios::binary);
    append << "broken \xFF line\nafter\n";
  }
  // Only the line after the broken one is added to the expected lines.
  lines.push_back("after");
  auto answer = key(log);
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(*answer, "report-7");
  EXPECT_THAT(request_log(), ElementsAre("POST /api/realtime/presign-upload", "PUT /storage/m1"));
  const auto requests = fake.requests();
  EXPECT_EQ(requests[0].body,
            R"({"contentType":"application/gzip","fileName":)"
            R"("mplus_The_Example_Vault_+12_timed_20240131_184502.txt.gz","isPublic":false})");
  EXPECT_EQ(requests[1].header("Content-Type"), "application/gzip");
  EXPECT_EQ(requests[1].header("Content-Encoding"), std::nullopt);
  EXPECT_EQ(requests[1].header("Authorization"), std::nullopt);

  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i)
    joined += (i ? "\n" : "") + lines[i];
  const auto back = testing::gunzip(requests[1].body);
  // The whole log must be a single gzip member, not several joined together.
  EXPECT_EQ(back.members, 1);
  EXPECT_EQ(back.data, joined);

  // 102 lines are the header, 100 event lines and the line after the broken one; the dropped line
  // is not counted.
  EXPECT_TRUE(logged("Uploading M+ log: The Example Vault +12 (timed) - 102 lines"));
  // The compression message gives the joined text's size and the size of the body actually sent.
  EXPECT_TRUE(logged("Compressed " + std::to_string(joined.size()) + " bytes to " +
                     std::to_string(requests[1].body.size()) + " bytes for report report-7"));
  EXPECT_TRUE(logged("Successfully uploaded M+ log, report ID: report-7"));
  // The buffer file stays with the caller; the compressed copy is gone.
  EXPECT_TRUE(fs::exists(log.buffer_file));
  // The path comes from key_log_copy_path, so the test looks exactly where the upload wrote its
  // copy.
  EXPECT_FALSE(fs::exists(key_log_copy_path(log)));
}

// With 99 lines or fewer nothing is sent: 98 event lines plus the header make 99. A buffer file
// that was never written is not an error of its own; only the header is counted, giving 1 line. 99
// event lines make 100, which is enough, and with timed false the name says depleted.
TEST_F(SessionLogUploadTest, KeyOfNinetyNineLinesSendsNothing) {
  answer_presign("report-7", "m1");
  // The header line counts: 98 event lines make 99.
  auto answer = key(key_log(98));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Log too short (99 lines), skipping upload");
  EXPECT_THAT(request_log(), IsEmpty());

  auto missing = key(KeyLog{{kHeader}, box / "never-made.log"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Log too short (1 lines), skipping upload");

  auto hundred = key(key_log(99), false);
  ASSERT_TRUE(hundred);
  // Requests were not cleared, but the two refused calls sent nothing, so index 0 is this call's
  // presign.
  EXPECT_THAT(fake.requests()[0].body,
              ::testing::HasSubstr("mplus_The_Example_Vault_+12_depleted_20240131_184502"));
}

// Unlike the raid copy, the key's compressed copy is gone after either failure. A presign refusal
// stops after 1 request, a storage refusal after 2.
TEST_F(SessionLogUploadTest, KeyLogFailures) {
  const struct {
    const char* name;
    std::optional<Answer> presign;
    std::optional<Answer> put;
    std::string error;
    std::size_t requests;
  } cases[] = {
      {"presign refused", Answer::text(500, "no"), std::nullopt,
       "Failed to get presigned URL: HTTP 500 Internal Server Error - no", 1},
      {"storage refuses", std::nullopt, Answer::text(403, "denied"),
       "Failed to upload to S3: HTTP 403 Forbidden - denied", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    answer_presign("report-7", "m1");
    if (c.presign)
      fake.on("POST", kPresignPath, *c.presign);
    if (c.put)
      fake.queue("PUT", "/storage/m1", *c.put);
    // 150 lines are above the minimum, so each failure comes from the HTTP side.
    const KeyLog log = key_log(150);
    auto answer = key(log);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), c.error);
    EXPECT_EQ(fake.requests().size(), c.requests);
    EXPECT_FALSE(fs::exists(key_log_copy_path(log)));
  }
}

// The copy is made before the backend hears of the upload: a copy that cannot be made
// sends nothing, and the failure carries the system's error text.
TEST_F(SessionLogUploadTest, KeyWhoseCopyCannotBeMadeSendsNothing) {
  answer_presign("report-7", "m1");
  const struct {
    const char* name;
    rlim_t room;      // what fits on the disk
    bool name_taken;  // something already holds the copy's name
    std::string error;
  } cases[] = {
      {"disk full", 1024, false, testing::FileSizeLimit::error_text()},
      {"name taken", RLIM_INFINITY, true, "File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    // The test relies on this many lines for the copy to overrun the 1024-byte limit in the
    // disk-full row.
    const KeyLog log = key_log(2000);
    const fs::path copy = key_log_copy_path(log);
    if (c.name_taken)
      fs::create_directory(copy);
    support::Result<std::string> answer;
    {
      // The limit lives only inside these braces, so it is lifted before the checks and the
      // cleanup touch the disk.
      std::optional<testing::FileSizeLimit> full;
      if (c.room != RLIM_INFINITY)
        full.emplace(c.room);
      answer = key(log);
    }
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "Log could not be compressed (" + c.error +
                                            ") - the game's combat log can be uploaded by hand");
    EXPECT_THAT(request_log(), IsEmpty());
    // Only this copy's own file is removed; what held its name stays.
    EXPECT_EQ(fs::exists(copy), c.name_taken);
    // Removes the directory left by the name-taken row, so the next row starts without it.
    fs::remove(copy);
  }
}

TEST_F(SessionLogUploadTest, StoragePutsOutlastTheRequestTimeOut) {
  // The REST calls' whole-request time-out never cuts a storage PUT short.
  auto http = support::HttpClient::create({.timeout = std::chrono::milliseconds(300)});
  // The ApiClient's HTTP client is swapped through its lock before any task runs, so the presign
  // and the PUT both use the 300 ms time-out.
  client->lock()->http = std::move(*http);
  answer_presign("report-1", "r1");
  Answer slow = Answer::text(200);
  // 900 ms is three times the time-out, yet the upload must still succeed.
  slow.delay = std::chrono::milliseconds(900);
  fake.queue("PUT", "/storage/r1", slow);
  const fs::path copy = box.write("copy.gz", *support::gzip_bytes("x\n"));
  auto answer = raid(copy);
  EXPECT_TRUE(answer) << answer.error().message();
}

}  // namespace
}  // namespace quillmar::upload
