/*
 * Tests the single-PUT path of the "upload_file" command and the checks shared with the multipart
 * path. These include the 100 MiB size threshold, empty files, path checks and how each failure is
 * answered, logged and recorded. The flow goes from a presign request to the backend, then one PUT
 * of the file to the returned storage address, then the record update. Some tests hold answers
 * with latches so the file can be removed, cut or extended mid-upload. The log tests check that
 * secrets stay out and control characters come out escaped.
 */
#include "upload/presigned_upload.h"

#include <fstream>

#include <gtest/gtest.h>

#include "testing/digest.h"
#include "testing/wait_for.h"
#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using namespace std::chrono_literals;
using support::json::Json;
using testing::Answer;

// The uploader's logger name, used by logged() to filter messages.
constexpr const char* kFileUploader = "quillmar_lib::file_uploader";
constexpr const char* kPresign = "/api/reports/presign";

class PresignedUploadTest : public UploadTest {
 protected:
  // Blocks until the command replies. Uploads are private unless asked otherwise.
  shell::CommandReply upload(const std::filesystem::path& file, bool is_public = false) {
    return call("upload_file", {{"filePath", file.string()}, {"isPublic", is_public}});
  }
  bool logged(spdlog::level::level_enum level, const std::string& message) const {
    return logs.contains(level, kFileUploader, message);
  }
};

TEST_F(PresignedUploadTest, OnePutStreamsTheFileAndTheRecordEndsComplete) {
  give_token("tok-1");
  // 3 × 1,048,576 + 17 = 3,145,745 bytes. This is the size the log lines below report.
  const auto file = patterned_file("WoWCombatLog-071524.txt", 3 * kMiB + 17);
  const auto reply = upload(file);
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "report-1");

  const auto presigns = fake.requests_to("POST", kPresign);
  ASSERT_EQ(presigns.size(), 1u);
  EXPECT_EQ(presigns[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(presigns[0].header("Content-Type"), "application/json");
  EXPECT_EQ(presigns[0].header("User-Agent"), "Quillmar-Desktop/1.5.4");
  EXPECT_EQ(
      presigns[0].body,
      R"({"fileName":"WoWCombatLog-071524.txt","contentType":"text/plain","isPublic":false})");

  const auto puts = storage_puts();
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].path, "/storage/logs/report-1.txt");
  EXPECT_EQ(puts[0].query, "X-Amz-Signature=secret-1");
  EXPECT_EQ(puts[0].header("Content-Type"), "text/plain");
  EXPECT_FALSE(puts[0].header("Authorization"));
  const auto stored = fake.stored_object("logs/report-1.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size, 3 * kMiB + 17);
  // The stored digest must match the whole file, so the single PUT sent every byte in order.
  EXPECT_EQ(stored->sha256, testing::sha256_file_hex(file));

  const auto all = records();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].report_id, "report-1");
  EXPECT_EQ(all[0].file_name, "WoWCombatLog-071524.txt");
  EXPECT_EQ(all[0].status, UploadStatus::kComplete);
  EXPECT_EQ(all[0].bytes_uploaded, 3 * kMiB + 17);
  EXPECT_EQ(all[0].total_bytes, 3 * kMiB + 17);
  EXPECT_EQ(all[0].progress_percent, 100.0);
  EXPECT_FALSE(all[0].error_message);

  EXPECT_TRUE(
      logged(spdlog::level::info, "Starting upload: WoWCombatLog-071524.txt (3145745 bytes)"));
  EXPECT_TRUE(logged(spdlog::level::info, "Using simple presigned URL upload"));
  EXPECT_TRUE(logged(spdlog::level::info, "Uploading 3145745 bytes to S3..."));
  EXPECT_TRUE(
      logged(spdlog::level::info, "Upload complete: WoWCombatLog-071524.txt (Report: report-1)"));
  EXPECT_FALSE(logs.any_contains("secret-1"));
  EXPECT_FALSE(logs.any_contains("tok-1"));
}

// Sparse files one byte below and at 100 MiB: one PUT, then the multipart upload.
TEST_F(PresignedUploadTest, TheSizeThresholdIsOneHundredMebibytes) {
  give_token();
  fake.set_storage_body_limit(0);
  const auto below = sparse_file("below.txt", kMultipartThreshold - 1);
  ASSERT_TRUE(upload(below).ok);
  ASSERT_EQ(storage_puts().size(), 1u);
  EXPECT_EQ(storage_puts()[0].body_size, kMultipartThreshold - 1);
  EXPECT_EQ(fake.stored_object("logs/report-1.txt")->sha256, testing::sha256_file_hex(below));
  EXPECT_TRUE(fake.requests_to("POST", "/api/reports/multipart/initiate").empty());

  fake.clear_requests();
  const auto at = sparse_file("at.txt", kMultipartThreshold);
  ASSERT_TRUE(upload(at).ok);
  EXPECT_TRUE(fake.requests_to("POST", kPresign).empty());
  EXPECT_EQ(fake.requests_to("POST", "/api/reports/multipart/initiate").size(), 1u);
  EXPECT_EQ(storage_puts().size(), 10u);
  EXPECT_TRUE(logged(spdlog::level::info, "Using multipart upload for large file (100 MB)"));
}

// With zero total bytes the record still ends at 100%.
TEST_F(PresignedUploadTest, AnEmptyFileIsOneEmptyPutAndComplete) {
  give_token();
  const auto file = box.write("empty.txt", "");
  ASSERT_TRUE(upload(file).ok);
  ASSERT_EQ(storage_puts().size(), 1u);
  EXPECT_EQ(storage_puts()[0].body_size, 0u);
  const auto record = records().at(0);
  EXPECT_EQ(record.status, UploadStatus::kComplete);
  EXPECT_EQ(record.bytes_uploaded, 0u);
  EXPECT_EQ(record.total_bytes, 0u);
  EXPECT_EQ(record.progress_percent, 100.0);
}

TEST_F(PresignedUploadTest, FailuresAreAnsweredLoggedAndRecorded) {
  struct Case {
    const char* name;
    bool token;
    std::optional<Answer> presign;
    std::optional<Answer> storage;
    std::string error;
    std::string log;     // at error level
    std::string stored;  // error_message of the record
    std::string report;  // report id of the record
    // The number of presign requests expected. It is 0 when there is no token, and 1 when a 401 is
    // returned, because no refreshed retry follows.
    std::size_t presigns;
  };
  Answer dropped;
  dropped.drop = Answer::Drop::kBeforeHead;
  const std::vector<Case> cases = {
      {"no token", false, std::nullopt, std::nullopt, "No access token available",
       "Failed to get presigned URL: No access token available",
       "Failed to request upload: No access token available", "", 0},
      {"presign unanswered", true, dropped, std::nullopt, "Failed to request presigned URL",
       "Failed to get presigned URL: Failed to request presigned URL",
       "Failed to request upload: Failed to request presigned URL", "", 1},
      {"presign 401 is not refreshed", true, Answer::text(401, "expired"), std::nullopt,
       "Presign request failed (401 Unauthorized): expired",
       "Failed to get presigned URL: Presign request failed (401 Unauthorized): expired",
       "Failed to request upload: Presign request failed (401 Unauthorized): expired", "", 1},
      {"presign without expiresAt", true,
       Answer::json(R"({"data":{"uploadUrl":"http://x","reportId":"r"}})"), std::nullopt,
       "Failed to parse presign response",
       "Failed to get presigned URL: Failed to parse presign response",
       "Failed to request upload: Failed to parse presign response", "", 1},
      {"presign with data twice", true,
       Answer::json(R"({"data":{},"data":{"uploadUrl":"u","reportId":"r","expiresAt":"e"}})"),
       std::nullopt, "Failed to parse presign response",
       "Failed to get presigned URL: Failed to parse presign response",
       "Failed to request upload: Failed to parse presign response", "", 1},
      {"storage 403", true, std::nullopt, Answer::text(403, "denied"),
       "S3 upload failed (403 Forbidden): denied",
       "Upload failed: S3 upload failed (403 Forbidden): denied",
       "Upload failed: S3 upload failed (403 Forbidden): denied", "report-1", 1},
      {"storage unanswered", true, std::nullopt, dropped, "Failed to upload to S3",
       "Upload failed: Failed to upload to S3", "Upload failed: Failed to upload to S3", "report-1",
       1},
  };
  const auto file = box.write("WoWCombatLog.txt", "a line\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh backend, log capture and harness. No token, answer or record carries
    // over between cases.
    testing::FakeBackend backend;
    testing::LogCapture capture;
    testing::AppHarness harness(
        app::Addresses{.api_base_url = backend.base_url(), .web_base_url = backend.base_url()});
    if (c.token)
      set_uploader_token(harness.state->file_uploader, "tok");
    // Every answer stands: a kept connection that ends before an answer is tried once
    // more on a fresh one, as HTTP clients do.
    if (c.presign)
      backend.on("POST", kPresign, *c.presign);
    if (c.storage)
      backend.on("PUT", "/storage/logs/report-1.txt", *c.storage);

    const auto reply =
        harness.call("upload_file", {{"filePath", file.string()}, {"isPublic", false}});
    // The harness reply is optional, so its presence is checked before reading it.
    ASSERT_TRUE(reply);
    EXPECT_FALSE(reply->ok);
    EXPECT_EQ(reply->value, c.error);
    EXPECT_TRUE(capture.contains(spdlog::level::err, kFileUploader, c.log)) << capture.dump();
    EXPECT_EQ(backend.requests_to("POST", kPresign).size(), c.presigns);
    // Records are read through the harness state's locks, because this harness is not the
    // fixture's own.
    const auto all = harness.state->file_uploader->lock()->uploads->lock()->records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].status, UploadStatus::kFailed);
    EXPECT_EQ(all[0].error_message, c.stored);
    EXPECT_EQ(all[0].report_id, c.report);
    EXPECT_EQ(all[0].bytes_uploaded, 0u);
    EXPECT_EQ(all[0].progress_percent, 0.0);
  }
}

TEST_F(PresignedUploadTest, PathsThatNameNoFileLeaveNoRecord) {
  give_token();
  std::filesystem::create_directories(box / "folder");
  // An empty path and a missing file are not found. "/" and a path ending in ".." have no file
  // name. A directory fails with the OS error from reading it.
  const std::pair<std::string, std::string> cases[] = {
      {(box / "missing.txt").string(), "File not found: " + (box / "missing.txt").string()},
      {"", "File not found: "},
      {"/", "Invalid file name"},
      {(box / "folder" / "..").string(), "Invalid file name"},
      {(box / "folder").string(), "Is a directory (os error 21)"},
  };
  for (const auto& [path, error] : cases) {
    const auto reply = upload(path);
    EXPECT_FALSE(reply.ok) << path;
    EXPECT_EQ(reply.value, error) << path;
  }
  // Every case fails before a record exists and before any request is sent.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(fake.requests().empty());
}

// A fault of the chosen file itself (gone when its bytes are to be read, cut short
// while they are sent) is answered with the file system's message, not as the
// storage's, and no part is tried again.
TEST_F(PresignedUploadTest, AFaultOfTheFileItselfAnswersTheFileSystemsMessage) {
  give_token();
  fake.set_storage_body_limit(0);
  fake.on("POST", "/api/reports/multipart/abort", Answer::json("{}"));
  // Builds a presign answer that points the PUT at the given storage key.
  const auto presigned = [&](const std::string& key, const std::string& report) {
    return Json{
        {"data", {{"uploadUrl", fake.storage_url(key)}, {"reportId", report}, {"expiresAt", "e"}}}}
        .dump();
  };
  Json part_urls = Json::array();
  for (int part = 1; part <= 10; ++part)
    part_urls.push_back(
        {{"partNumber", part}, {"uploadUrl", fake.storage_url("parts/m/" + std::to_string(part))}});
  // Ten part addresses under upload "m" cover the whole threshold-sized file.
  const std::string initiated = Json{
      {"data",
       {{"reportId", "report-m"},
        {"uploadId", "m"},
        {"key", "logs/m.txt"},
        {"totalParts", 10},
        {"partUrls", part_urls},
        {"expiresAt", "e"}}}}.dump();
  // The test pauses either on the backend's answer, before any byte is read, or on the storage
  // body after 1 MiB has arrived, while the PUT is still streaming.
  enum class Hold { kBackendAnswer, kStorageBody };
  struct Case {
    const char* name;
    std::uint64_t size;
    const char* route;
    std::string answer;
    Hold hold;
    bool cut_short;  // else removed
    const char* report;
    std::string message;
  };
  const std::string gone = "No such file or directory (os error 2)";
  // The 96 MiB file is below the threshold, so cutting it during its one PUT leaves the stream
  // short.
  const Case cases[] = {
      {"gone before one PUT", 1000, kPresign, presigned("logs/s.txt", "report-s"),
       Hold::kBackendAnswer, false, "report-s", gone},
      {"cut short during one PUT", 96 * kMiB, kPresign, presigned("logs/cut.txt", "report-c"),
       Hold::kStorageBody, true, "report-c", "failed to fill whole buffer"},
      {"gone before its parts", kMultipartThreshold, "/api/reports/multipart/initiate", initiated,
       Hold::kBackendAnswer, false, "report-m", gone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests are cleared for each case, so the checks after the loop see only the last,
    // multipart case. Logs are not cleared, so the retry check covers all three cases.
    fake.clear_requests();
    const auto file = sparse_file(std::string(c.report) + ".txt", c.size);
    Answer answer = Answer::json(c.answer);
    std::shared_ptr<testing::Latch> hold;
    if (c.hold == Hold::kBackendAnswer) {
      hold = std::make_shared<testing::Latch>();
      answer.latch = hold;
    } else {
      hold = fake.hold_storage_body("logs/cut", kMiB);
    }
    fake.queue("POST", c.route, answer);
    auto reply = start_call("upload_file", {{"filePath", file.string()}, {"isPublic", false}});
    // The file is changed only after the upload has reached the hold.
    ASSERT_TRUE(hold->wait_for_arrivals(1));
    if (c.cut_short)
      std::filesystem::resize_file(file, 0);
    else
      std::filesystem::remove(file);
    hold->release();

    // A part tried again would wait on the manual clock.
    ASSERT_TRUE(testing::wait_for([&] {
      return reply.wait_for(0s) == std::future_status::ready || h.clock.sleeper_count() > 0;
    }));
    ASSERT_EQ(reply.wait_for(0s), std::future_status::ready) << "a part waits for a retry";
    const auto answered = reply.get();
    EXPECT_FALSE(answered.ok);
    EXPECT_EQ(answered.value, c.message);
    const auto record = records().back();
    EXPECT_EQ(record.status, UploadStatus::kFailed);
    EXPECT_EQ(record.report_id, c.report);
    EXPECT_EQ(record.error_message, "Upload failed: " + c.message);
    // The single-PUT path logs with "Upload failed: ", and the multipart path logs with "Failed to
    // upload parts: ".
    EXPECT_TRUE(
        logged(spdlog::level::err,
               (c.size < kMultipartThreshold ? "Upload failed: " : "Failed to upload parts: ") +
                   c.message));
  }
  EXPECT_FALSE(logs.any_contains("Retrying part"));
  // The file vanished before any part could be read, so part 1 was never written.
  EXPECT_TRUE(fake.requests_to("PUT", "/storage/parts/m/1").empty());
  EXPECT_EQ(fake.requests_to("POST", "/api/reports/multipart/abort").size(), 1u);
}

// A report id from the backend and a file name from the page reach the log with their
// control characters escaped: neither can end the record's line and forge another.
TEST_F(PresignedUploadTest, OutsideTextIsLoggedWithItsControlCharactersEscaped) {
  give_token();
  // The file name carries an escape sequence and a newline, both of which must appear escaped in
  // the log.
  const auto file = box.write("log\x1b[2J\nX: forged.txt", "line\n");
  Json data = {{"uploadUrl", fake.storage_url("logs/odd.txt")},
               {"reportId", std::string("r\0\r\nX: y", 8)},
               {"expiresAt", "2030-01-01T00:00:00Z"}};
  fake.queue("POST", kPresign, Answer::json(Json{{"data", data}}.dump()));
  ASSERT_TRUE(upload(file).ok);

  EXPECT_TRUE(logged(spdlog::level::info,
                     "Upload complete: log\\u{1b}[2J\\nX: forged.txt (Report: r\\0\\r\\nX: y)"))
      << logs.dump();
  // No log record may contain a raw control byte or DEL.
  for (const auto& record : logs.records()) {
    EXPECT_TRUE(std::none_of(record.message.begin(), record.message.end(), [](unsigned char c) {
      return c < 0x20 || c == 0x7F;
    })) << record.message;
  }
}

// path_file_name ignores a trailing slash or ".". It replaces invalid UTF-8 with U+FFFD and gives
// nothing for a root, ".", a trailing ".." or an empty path.
TEST(PathFileNameTest, TheLastComponentAsText) {
  EXPECT_EQ(path_file_name("/logs/WoWCombatLog.txt"), "WoWCombatLog.txt");
  EXPECT_EQ(path_file_name("/logs/sub/"), "sub");
  EXPECT_EQ(path_file_name("/logs/sub/."), "sub");
  EXPECT_EQ(path_file_name("relative.txt"), "relative.txt");
  EXPECT_EQ(path_file_name("/logs/bad-\xff.txt"), "bad-\xEF\xBF\xBD.txt");
  EXPECT_FALSE(path_file_name("/"));
  EXPECT_FALSE(path_file_name("."));
  EXPECT_FALSE(path_file_name("/logs/.."));
  EXPECT_FALSE(path_file_name(""));
}

// Bytes written after the size was read still go up; the record keeps the first size.
TEST_F(PresignedUploadTest, AFileThatGrewIsSentWhole) {
  give_token();
  const auto file = box.write("growing.txt", "first\n");
  // The latch holds the presign answer, so the size is read before the file grows.
  auto presign_hold = std::make_shared<testing::Latch>();
  Answer held = Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("logs/grown.txt") +
                             R"(","reportId":"report-g","expiresAt":"2030-01-01T00:00:00Z"}})");
  held.latch = presign_hold;
  fake.queue("POST", kPresign, held);
  auto reply = start_call("upload_file", {{"filePath", file.string()}, {"isPublic", true}});
  ASSERT_TRUE(presign_hold->wait_for_arrivals(1));
  std::ofstream(file, std::ios::app) << "second\n";
  presign_hold->release();

  ASSERT_TRUE(reply.get().ok);
  // 6 bytes from "first\n" plus 7 from "second\n" give 13. The PUT streams the file as it stands
  // at send time.
  EXPECT_EQ(fake.stored("logs/grown.txt"), "first\nsecond\n");
  EXPECT_TRUE(logged(spdlog::level::info, "Uploading 13 bytes to S3..."));
  // The record keeps the 6 bytes measured at the start, while the log line shows the 13 actually
  // sent.
  EXPECT_EQ(records().at(0).total_bytes, 6u);
  EXPECT_EQ(records().at(0).bytes_uploaded, 6u);
  EXPECT_EQ(fake.requests_to("POST", kPresign).at(0).body,
            R"({"fileName":"growing.txt","contentType":"text/plain","isPublic":true})");
}

}  // namespace
}  // namespace quillmar::upload
