/*
 * Tests run_upload_mplus_log and run_upload_encounter against the fake backend and storage. A
 * key's upload completes its live session when it has an id, checks that the log is long enough,
 * and writes a gzip copy. It then asks presign-upload for a storage address and report id, PUTs
 * the copy, and PATCHes the report's visibility. Each outcome is read from the recorded requests,
 * session events, activity entries, notifications, log records and leftover temp files. An
 * encounter upload presigns, PUTs and reports the upload, and its presign retries sleep on the
 * manual clock.
 */
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.h"
#include "testing/full_disk.h"
#include "testing/gunzip.h"
#include "watcher/encounter_tasks.h"
#include "watcher/fixture_lines.h"
#include "watcher/mplus_log_task.h"
#include "watcher/session_task_fixture.h"

// A key's whole log and the live uploads of single encounters, against the fake
// backend and storage.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Notes = std::vector<std::pair<std::string, std::string>>;
namespace f = fixture;

// Requests in request_log's "METHOD path" form, matching the ids the fixture answers with: live-1,
// key-1 and report-1.
constexpr const char* kComplete = "POST /api/live-sessions/live-1/complete";
constexpr const char* kPresign = "POST /api/realtime/presign-upload";
constexpr const char* kPut = "PUT /storage/key-1";
constexpr const char* kShare = "PATCH /api/reports/report-1/visibility";

// Starts with a completion answer that carries encounterCount 0, a presign that sends the key to
// key-1 as report report-1, and a visibility answer of 204.
class KeyUploadTest : public SessionTaskTest {
 protected:
  KeyUploadTest() {
    answer_complete("live-1", 0);
    answer_presign_upload("report-1", "key-1");
    answer_visibility("report-1");
  }

  // The key's buffer file, handed over as the key ended, with `lines` lines besides the
  // header; the log is the header and these lines.
  MplusLogUpload key_log(int lines) {
    // The header leads the expected log but is not in the buffer file. The task takes it from
    // header_lines, and the file holds only the damage lines.
    key_lines = {f::header()};
    std::string text;
    for (int i = 0; i < lines; ++i) {
      key_lines.push_back(f::damage(i));
      text += key_lines.back() + "\n";
    }
    MplusLogUpload upload;
    upload.app = h.shell;
    upload.dungeon_name = "The Stonevault";
    upload.header_lines = {f::header()};
    // The stamp in this name matches the 20250422_201532 that the presign fileName is expected to
    // carry.
    upload.buffer_file = h.sandbox.write("tmp/quillmar_upload_20250422_201532123.log", text);
    // Counts the header as well: key_log(100) gives 101, the count in the "(101 lines)" record.
    upload.line_count = key_lines.size();
    upload.session_id = "live-1";
    upload.guild_ids = {"g1"};
    upload.api_client = api;
    upload.key_level = 7;
    upload.timed = true;
    upload.is_public = true;
    upload.notify_on_upload_success = true;
    upload.notify_on_upload_failure = true;
    return upload;
  }

  // Joins the lines without a trailing line feed, unlike the buffer file, where every line ends in
  // one. This is the exact text the stored upload must decompress to.
  std::string joined() const {
    std::string text;
    for (const auto& line : key_lines)
      text += (text.empty() ? "" : "\n") + line;
    return text;
  }

  std::vector<std::string> key_lines;
};

TEST_F(KeyUploadTest, AKeyIsCompletedThenUploadedAndShared) {
  const MplusLogUpload upload = key_log(100);
  run_upload_mplus_log(upload, context);
  EXPECT_THAT(request_log(), ElementsAre(kComplete, kPresign, kPut, kShare));
  // The upload is the key's lines joined by line feeds, compressed.
  const auto stored = testing::gunzip(fake.stored("key-1").value());
  EXPECT_EQ(stored.members, 1);
  EXPECT_EQ(stored.data, joined());
  // The second request is the presign, because the completion comes first.
  const auto presign = support::json::Json::parse(fake.requests().at(1).body);
  // Spaces in the dungeon name become underscores, followed by +7, the word timed, and the stamp.
  EXPECT_EQ(presign["fileName"], "mplus_The_Stonevault_+7_timed_20250422_201532.txt.gz");
  EXPECT_EQ(presign["isPublic"], true);

  EXPECT_THAT(h.session_events(),
              ElementsAre(R"({"type":"challenge_mode_uploaded","dungeonName":"The Stonevault",)"
                          R"("keyLevel":7,"s3Key":"report-1"})"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Uploaded: The Stonevault +7"));
  EXPECT_EQ(notifications(), (Notes{{"M+ Uploaded!", "The Stonevault +7 uploaded"}}));
  EXPECT_TRUE(logged(spdlog::level::info, "M+ log uploaded: report-1 (101 lines)"));
  // The buffer file was the task's to delete.
  EXPECT_FALSE(std::filesystem::exists(*upload.buffer_file));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// Each case changes one thing and lists everything the user and the backend should still see. The
// line counts set the threshold: 98 + header = 99 is refused as too short, while 99 + header = 100
// is uploaded. A failing completion or a failing share only logs a warning, and the upload and its
// success are still reported.
TEST_F(KeyUploadTest, WhatGoesWrongAndWhatStillHappens) {
  const std::string too_short = "Log too short (99 lines), skipping upload";
  const std::string uploaded_event =
      R"({"type":"challenge_mode_uploaded","dungeonName":"The Stonevault","keyLevel":7,)"
      R"("s3Key":"report-1"})";
  const struct {
    const char* name;
    int lines;  // besides the header
    bool with_id;
    bool completion_fails;
    bool sharing_fails;
    std::vector<std::string> requests;
    std::vector<std::string> events;
    std::vector<std::string> activity;
    Notes notes;
    std::pair<spdlog::level::level_enum, std::string> record;
  } cases[] = {
      {"too few lines",
       98,
       true,
       false,
       false,
       {kComplete},
       {R"({"type":"error","message":"Upload failed: )" + too_short + R"("})"},
       {"error: Upload failed: " + too_short},
       {{"Upload Failed", "Failed to upload M+: " + too_short}},
       {spdlog::level::err, "Failed to upload M+ log: " + too_short}},
      {"no session id",
       99,
       false,
       false,
       false,
       {kPresign, kPut, kShare},
       {uploaded_event},
       {"success: Uploaded: The Stonevault +7"},
       {{"M+ Uploaded!", "The Stonevault +7 uploaded"}},
       {spdlog::level::info, "M+ log uploaded: report-1 (100 lines)"}},
      {"completion failing",
       150,
       true,
       true,
       false,
       {kComplete, kPresign, kPut, kShare},
       {uploaded_event},
       {"success: Uploaded: The Stonevault +7"},
       {{"M+ Uploaded!", "The Stonevault +7 uploaded"}},
       {spdlog::level::warn,
        "Failed to complete M+ session: Failed to complete live session: "
        "HTTP 500 Internal Server Error - no"}},
      {"sharing failing",
       150,
       true,
       false,
       true,
       {kComplete, kPresign, kPut, kShare},
       {uploaded_event},
       {"success: Uploaded: The Stonevault +7"},
       {{"M+ Uploaded!", "The Stonevault +7 uploaded"}},
       {spdlog::level::warn,
        "Failed to set guild sharing for M+ report report-1: Failed to "
        "update visibility: HTTP 500 Internal Server Error - no"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture per case, so each case's record is looked up only among that case's logs.
    testing::LogCapture case_logs;
    fake.clear_requests();
    // key_log reads h.shell, so the upload built below points at this fresh shell.
    h.shell = std::make_shared<testing::RecordingShell>();  // a fresh record
    // Registering again replaces the fixture's answer for the path. The success answer here
    // carries no encounterCount.
    fake.on("POST", "/api/live-sessions/live-1/complete",
            c.completion_fails ? testing::Answer::text(500, "no")
                               : testing::Answer::json(R"({"data":{"success":true}})"));
    fake.on("PATCH", "/api/reports/report-1/visibility",
            c.sharing_fails ? testing::Answer::text(500, "no") : testing::Answer::text(204));
    MplusLogUpload upload = key_log(c.lines);
    // Without an id there is no completion request at all: that case expects presign, PUT and
    // share only.
    if (!c.with_id)
      upload.session_id.reset();
    run_upload_mplus_log(upload, context);

    EXPECT_EQ(request_log(), c.requests);
    EXPECT_EQ(h.session_events(), c.events);
    EXPECT_EQ(h.activity(), c.activity);
    EXPECT_EQ(notifications(), c.notes);
    EXPECT_TRUE(case_logs.contains(c.record.first, kWatcherTarget, c.record.second))
        << c.record.second << "\n"
        << case_logs.dump();
    // Holds in every case, success or failure: neither the buffer file nor the copy is left.
    EXPECT_THAT(h.temp_files(), IsEmpty());
  }
}

// A key whose buffer kept no file is its header alone: too short, and still completed.
TEST_F(KeyUploadTest, AKeyWithoutABufferFileIsItsHeaderAlone) {
  // The file is removed and the count set to 1, the header alone, which gives "Log too short (1
  // lines)". The session is still completed first.
  MplusLogUpload upload = key_log(0);
  std::filesystem::remove(*upload.buffer_file);
  upload.buffer_file.reset();
  upload.line_count = 1;
  run_upload_mplus_log(upload, context);
  EXPECT_THAT(request_log(), ElementsAre(kComplete));
  EXPECT_THAT(h.activity(), ElementsAre("error: Upload failed: Log too short (1 lines), skipping "
                                        "upload"));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// The copy is made before the backend is asked for an address: a copy that cannot be
// made leaves no report without a log, and the user learns why.
TEST_F(KeyUploadTest, AKeyWhoseCopyCannotBeMadeAsksForNoAddress) {
  // 2000 lines, so the gzip copy is far larger than the 1024-byte limit below.
  const MplusLogUpload upload = key_log(2000);
  {
    // The limit holds only inside this scope, so writing the copy fails during the run and the
    // checks after it are unaffected.
    testing::FileSizeLimit full(1024);
    run_upload_mplus_log(upload, context);
  }
  const std::string reason = std::string("Log could not be compressed (") +
                             testing::FileSizeLimit::error_text() +
                             ") - the game's combat log can be uploaded by hand";
  // Completion comes before the copy, but a failed copy stops the task before any presign, PUT or
  // share.
  EXPECT_THAT(request_log(), ElementsAre(kComplete));
  EXPECT_THAT(h.session_events(),
              ElementsAre(R"({"type":"error","message":"Upload failed: )" + reason + R"("})"));
  EXPECT_THAT(h.activity(), ElementsAre("error: Upload failed: " + reason));
  EXPECT_EQ(notifications(), (Notes{{"Upload Failed", "Failed to upload M+: " + reason}}));
  EXPECT_TRUE(logged(spdlog::level::err, "Failed to upload M+ log: " + reason));
  // Neither the log's file nor anything of its copy is left.
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// With app null, the requests are still sent, yet no event, activity or notification reaches the
// shell.
TEST_F(KeyUploadTest, WithoutTheApplicationHandleTheKeyIsStillUploadedQuietly) {
  MplusLogUpload upload = key_log(120);
  upload.app = nullptr;
  run_upload_mplus_log(upload, context);
  EXPECT_THAT(request_log(), ElementsAre(kComplete, kPresign, kPut, kShare));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());

  // Failures too: nothing shown, the notification flag notwithstanding.
  h.shell = std::make_shared<testing::RecordingShell>();
  // Four lines in all, too short, so this is the failure path with the failure notification flag
  // still set.
  upload = key_log(3);
  upload.app = nullptr;
  run_upload_mplus_log(upload, context);
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(notifications(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// Both flags off, one on a success (121 lines) and one on a failure (6 lines). No notification
// appears, yet each run still adds its activity entry.
TEST_F(KeyUploadTest, NotificationsFollowTheirFlags) {
  MplusLogUpload upload = key_log(120);
  upload.notify_on_upload_success = false;
  run_upload_mplus_log(upload, context);
  upload = key_log(5);
  upload.notify_on_upload_failure = false;
  run_upload_mplus_log(upload, context);
  EXPECT_THAT(notifications(), IsEmpty());
  EXPECT_EQ(h.activity().size(), 2u);
}

// ----- encounters -----

class EncounterTaskTest : public SessionTaskTest {
 protected:
  // Encounter uploads of live-1 are sent to enc-3, and their encounter-uploaded report answers
  // 200.
  EncounterTaskTest() {
    fake.on("POST", "/api/live-sessions/live-1/presign-encounter",
            testing::Answer::json(R"({"data":{"uploadUrl":")" + fake.storage_url("enc-3") +
                                  R"(?sig=secret","s3Key":"enc-3"}})"));
    fake.on("POST", "/api/live-sessions/live-1/encounter-uploaded", testing::Answer::text(200));
  }

  // Reads h.shell at each call, so an upload built after the shell is replaced records into the
  // new one.
  EncounterUpload upload() const {
    return EncounterUpload{.app = h.shell,
                           .session_id = "live-1",
                           .encounter_name = "Ulgrax",
                           .encounter_idx = 3,
                           .lines = {f::header(), f::encounter_start("Ulgrax"),
                                     f::encounter_end("Ulgrax", true, 5000)},
                           .api_client = api};
  }
};

TEST_F(EncounterTaskTest, AnUploadedEncounterIsAnnounced) {
  // Both kinds send the same requests and produce the same event and activity. Only the log record
  // differs.
  for (const auto kind : {EncounterKind::kRaid, EncounterKind::kMplusBoss}) {
    testing::LogCapture case_logs;
    fake.clear_requests();
    h.shell = std::make_shared<testing::RecordingShell>();  // a fresh record
    run_upload_encounter(kind, upload(), context);
    EXPECT_THAT(request_log(), ElementsAre("POST /api/live-sessions/live-1/presign-encounter",
                                           "PUT /storage/enc-3",
                                           "POST /api/live-sessions/live-1/encounter-uploaded"));
    // The stored encounter is its three lines joined by line feeds, without a trailing one.
    EXPECT_EQ(testing::gunzip(fake.stored("enc-3").value()).data,
              f::header() + "\n" + f::encounter_start("Ulgrax") + "\n" +
                  f::encounter_end("Ulgrax", true, 5000));
    EXPECT_THAT(h.session_events(), ElementsAre(R"({"type":"encounter_uploaded","encounterIdx":3,)"
                                                R"("encounterName":"Ulgrax","s3Key":"enc-3"})"));
    EXPECT_THAT(h.activity(), ElementsAre("success: Ulgrax uploaded"));
    EXPECT_TRUE(case_logs.contains(spdlog::level::info, kWatcherTarget,
                                   kind == EncounterKind::kRaid
                                       ? "Encounter uploaded: enc-3"
                                       : "Boss encounter uploaded as encounter 3"))
        << case_logs.dump();
  }
}

TEST_F(EncounterTaskTest, AFailedEncounterIsReportedAfterItsAttempts) {
  // Replaces the fixture's presign answer, so every attempt fails with HTTP 500.
  fake.on("POST", "/api/live-sessions/live-1/presign-encounter", testing::Answer::text(500, "x"));
  for (const auto kind : {EncounterKind::kRaid, EncounterKind::kMplusBoss}) {
    testing::LogCapture case_logs;
    fake.clear_requests();
    h.shell = std::make_shared<testing::RecordingShell>();  // a fresh record
    // Runs on another thread because the retries sleep on the manual clock, which only this thread
    // advances.
    auto done =
        std::async(std::launch::async, [&] { run_upload_encounter(kind, upload(), context); });
    // The retries wait 1 s, then 2 s.
    for (const int seconds : {1, 2}) {
      // Waits for the task to be asleep before advancing by exactly its delay, so each advance
      // wakes one retry.
      ASSERT_TRUE(h.clock.wait_for_sleepers(1));
      h.clock.advance(std::chrono::seconds(seconds));
    }
    done.get();
    // Three attempts: the first try and the two retries.
    EXPECT_EQ(request_log().size(), 3u);
    EXPECT_THAT(h.activity(), ElementsAre("error: Ulgrax upload failed"));
    // A failed encounter shows no notification.
    EXPECT_THAT(h.shell->events().size(), 1u);  // the activity entry alone
    const std::string error = "Failed to get presigned URL: HTTP 500 Internal Server Error - x";
    EXPECT_TRUE(
        case_logs.contains(spdlog::level::err, kWatcherTarget,
                           (kind == EncounterKind::kRaid ? "Failed to upload encounter: "
                                                         : "Failed to upload boss encounter: ") +
                               error))
        << case_logs.dump();
  }
}

TEST_F(EncounterTaskTest, WithoutTheApplicationHandleNothingIsShown) {
  EncounterUpload quiet = upload();
  quiet.app = nullptr;
  run_upload_encounter(EncounterKind::kRaid, quiet, context);
  // Without the application handle, all three requests are still made.
  EXPECT_EQ(request_log().size(), 3u);
  EXPECT_THAT(h.shell->events(), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
