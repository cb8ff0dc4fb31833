/*
 * Tests the UploadProgress record, its JSON form and status words, and the UploadsTable that keeps
 * records by id in start order. It also tests the uploader's commands, called through the
 * UploadTest fixture's call and start_call. The command tests write files into the sandbox box,
 * give answers through the fake backend, and read records back either through commands or directly
 * from the locked table. One test shows that the upload commands hold the uploader for the whole
 * upload, so progress and cancel calls made meanwhile are answered only after it ends.
 */
#include "upload/file_uploader.h"

#include <regex>

#include <gtest/gtest.h>

#include "testing/wait_for.h"
#include "upload/upload_fixture.h"

namespace quillmar::upload {
namespace {

using namespace std::chrono_literals;
using support::json::Json;
using support::json::Ordered;
using testing::Answer;

// Builds a record halfway done (5 of 10 bytes, 50 percent) whose report id is derived from its
// upload id. Tests can then compare whole records after changing one field.
UploadProgress record_with(std::string id, UploadStatus status) {
  UploadProgress record;
  record.upload_id = std::move(id);
  record.report_id = "r-" + record.upload_id;
  record.file_name = "WoWCombatLog.txt";
  record.bytes_uploaded = 5;
  record.total_bytes = 10;
  record.progress_percent = 50;
  record.status = status;
  return record;
}

// progress_percent is written as 50.0, a floating value, even though it was set from an integer. A
// missing error message becomes JSON null, not an absent key.
TEST(UploadProgressTest, JsonKeepsTheKeyOrderAndStatusWords) {
  UploadProgress record = record_with("u1", UploadStatus::kFailed);
  record.error_message = "Upload failed: boom";
  EXPECT_EQ(support::json::write(to_json(record)),
            R"({"upload_id":"u1","report_id":"r-u1","file_name":"WoWCombatLog.txt",)"
            R"("bytes_uploaded":5,"total_bytes":10,"progress_percent":50.0,"status":"failed",)"
            R"("error_message":"Upload failed: boom"})");
  record.error_message.reset();
  EXPECT_EQ(to_json(record)["error_message"], nullptr);

  const std::pair<UploadStatus, const char*> words[] = {
      {UploadStatus::kQueued, "queued"},       {UploadStatus::kRequesting, "requesting"},
      {UploadStatus::kUploading, "uploading"}, {UploadStatus::kComplete, "complete"},
      {UploadStatus::kFailed, "failed"},       {UploadStatus::kCancelled, "cancelled"}};
  for (const auto& [status, word] : words)
    EXPECT_EQ(status_word(status), word);
}

// Storing "b" a second time replaces it in place: it stays first with the new status, and the
// table keeps two records, not three.
TEST(UploadsTableTest, StoresReplacesAndListsInStartOrder) {
  UploadsTable table;
  table.store(record_with("b", UploadStatus::kQueued));
  table.store(record_with("a", UploadStatus::kQueued));
  table.store(record_with("b", UploadStatus::kComplete));
  ASSERT_EQ(table.records().size(), 2u);
  EXPECT_EQ(table.records()[0].upload_id, "b");
  EXPECT_EQ(table.records()[0].status, UploadStatus::kComplete);
  EXPECT_EQ(table.records()[1].upload_id, "a");
  EXPECT_EQ(table.find("c"), nullptr);
}

using FileUploaderTest = UploadTest;

// An unknown id in get_upload_progress answers ok with null, not an error.
TEST_F(FileUploaderTest, ProgressCommandsAnswerTheTable) {
  EXPECT_EQ(call("get_all_uploads").value, Ordered::array());
  auto unknown = call("get_upload_progress", {{"uploadId", "never-used"}});
  EXPECT_TRUE(unknown.ok);
  EXPECT_EQ(unknown.value, nullptr);

  give_token();
  box.write("one.txt", "first line\n");
  box.write("two.txt", "second line\n");
  // This one 500 answer is used up by the first upload, so the second gets the fake's usual
  // presign answer and completes.
  fake.queue("POST", "/api/reports/presign", Answer::text(500, "down"));
  EXPECT_FALSE(
      call("upload_file", {{"filePath", (box / "one.txt").string()}, {"isPublic", false}}).ok);
  EXPECT_TRUE(
      call("upload_file", {{"filePath", (box / "two.txt").string()}, {"isPublic", false}}).ok);

  const auto all = call("get_all_uploads").value;
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["file_name"], "one.txt");
  EXPECT_EQ(all[0]["status"], "failed");
  // The report id stays empty because presign never returned one. The failure still leaves a
  // record with status failed.
  EXPECT_EQ(all[0]["report_id"], "");
  EXPECT_EQ(all[0]["error_message"],
            "Failed to request upload: Presign request failed (500 Internal Server Error): down");
  EXPECT_EQ(all[1]["file_name"], "two.txt");
  EXPECT_EQ(all[1]["status"], "complete");
  // "second line\n" is 12 bytes, so a complete upload reports 12 of 12.
  EXPECT_EQ(all[1]["bytes_uploaded"], 12);
  EXPECT_EQ(all[1]["total_bytes"], 12);

  const std::string id = all[1]["upload_id"];
  EXPECT_EQ(call("get_upload_progress", {{"uploadId", id}}).value, all[1]);
  // A version-4 UUID in lower case.
  EXPECT_TRUE(std::regex_match(
      id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// Only queued and uploading records can be cancelled. A cancel changes the status and nothing
// else. A refused cancel leaves the record as it was and answers the same text as an unknown id.
TEST_F(FileUploaderTest, OnlyQueuedAndUploadingRecordsCanBeCancelled) {
  const std::pair<UploadStatus, bool> cases[] = {
      {UploadStatus::kQueued, true},      {UploadStatus::kUploading, true},
      {UploadStatus::kRequesting, false}, {UploadStatus::kComplete, false},
      {UploadStatus::kFailed, false},     {UploadStatus::kCancelled, false}};
  for (const auto& [status, cancellable] : cases) {
    const std::string id = "id-" + std::string(status_word(status));
    const UploadProgress before = record_with(id, status);
    // The records are put straight into the shared table, so each status can be tried without
    // running an upload.
    table->lock()->store(before);
    const auto reply = call("cancel_upload", {{"uploadId", id}});
    const UploadProgress after = *table->lock()->find(id);
    if (cancellable) {
      EXPECT_TRUE(reply.ok) << id;
      EXPECT_EQ(reply.value, nullptr);
      UploadProgress expected = before;
      expected.status = UploadStatus::kCancelled;
      EXPECT_EQ(after, expected) << id;
      EXPECT_TRUE(logs.contains(spdlog::level::info, "quillmar_lib::file_uploader",
                                "Upload cancelled: " + id));
    } else {
      EXPECT_FALSE(reply.ok) << id;
      EXPECT_EQ(reply.value, "Upload not found or not cancellable");
      EXPECT_EQ(after, before) << id;
    }
  }
  const auto unknown = call("cancel_upload", {{"uploadId", "nope"}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.value, "Upload not found or not cancellable");
}

// The upload commands hold the uploader, so progress and cancel see a running upload
// only once it has ended.
TEST_F(FileUploaderTest, CancelAndProgressDuringAnUploadAnswerAfterItEnded) {
  // hold_storage keeps the storage put under "logs/" waiting. Once it has arrived, the record is
  // in uploading, and records() reads it directly from the table.
  give_token();
  const auto file = box.write("WoWCombatLog.txt", "line\n");
  auto hold = fake.hold_storage("logs/");
  auto upload = start_call("upload_file", {{"filePath", file.string()}, {"isPublic", false}});
  ASSERT_TRUE(hold->wait_for_arrivals(1));
  const auto running = records();
  ASSERT_EQ(running.size(), 1u);
  EXPECT_EQ(running[0].status, UploadStatus::kUploading);
  const std::string id = running[0].upload_id;

  auto cancel = start_call("cancel_upload", {{"uploadId", id}});
  auto progress = start_call("get_upload_progress", {{"uploadId", id}});
  // Cancel gets no answer within 200 ms while the upload command still holds the uploader.
  EXPECT_FALSE(reply_within(cancel, 200ms));
  hold->release();

  ASSERT_TRUE(upload.get().ok);
  const auto cancelled = cancel.get();
  EXPECT_FALSE(cancelled.ok);
  // By the time cancel runs, the upload is complete, and complete records cannot be cancelled.
  EXPECT_EQ(cancelled.value, "Upload not found or not cancellable");
  EXPECT_EQ(progress.get().value["status"], "complete");
  EXPECT_EQ(records()[0].status, UploadStatus::kComplete);
}

// get_token fails only when no token was ever set. An empty string counts as a token.
TEST_F(FileUploaderTest, TheTokenSlotIsEmptyUntilFilledAndAnyTextCounts) {
  auto uploader = h.state->file_uploader->lock();
  auto missing = uploader->get_token();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No access token available");
  uploader->set_auth_token("");
  EXPECT_EQ(uploader->get_token(), "");
}

}  // namespace
}  // namespace quillmar::upload
