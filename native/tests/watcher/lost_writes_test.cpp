/*
 * Fills the disk under a session buffer's temp file partway through a session, then checks what
 * happens when that session ends. The final upload is skipped, the live session is still
 * completed, the write failure and the skip are logged, the user gets an activity entry and
 * notification, and the temp files are removed. Every test follows the same order: a zone or key
 * line, process(), set_session_id("live-1"), lines written to the buffer, the disk filled, more
 * lines, the session's end, and then the queued upload task run by hand with the fixture's
 * context.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/full_disk.h"
#include "watcher/fixture_lines.h"
#include "watcher/mplus_log_task.h"
#include "watcher/raid_log_tasks.h"
#include "watcher/session_end.h"
#include "watcher/session_task_fixture.h"

// A session's buffer whose disk fills up while the session runs: the log that reaches
// the buffer's file is cut off, so it is not uploaded as if whole; the user is told why
// and that the game's own log can be uploaded by hand, and the live session is still
// completed.
namespace quillmar::watcher {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Notes = std::vector<std::pair<std::string, std::string>>;
namespace f = fixture;

// For the raid, dungeon and key cases this is the only request expected in request_log(), so the
// completion still goes out while the presigned upload answered below is never asked for.
constexpr const char* kComplete = "POST /api/live-sessions/live-1/complete";
constexpr const char* kFull = "No space left on device (os error 28)";

// Builds the reason text that the activity log, the notifications and the session event all
// repeat. The assertions compare whole strings, so this wording must match the watcher's own.
std::string incomplete() {
  return std::string("Log incomplete (") + kFull +
         ") - the game's combat log can be uploaded by hand";
}

class LostWritesTest : public SessionTaskTest {
 protected:
  // Registers the fake server's answers before any test runs. It also gives the gate a header line
  // and turns on live analysis and upload-failure notifications, since the tests expect "Upload
  // Failed" notifications.
  LostWritesTest() {
    answer_presign_upload("report-1", "log-1");
    answer_complete("live-1", 2);
    h.set_header_lines({f::header()});
    h.append_lines({f::header()});
    h.update_settings([](model::AppSettings& s) {
      s.live_analysis_enabled = true;
      s.notify_on_upload_failure = true;
    });
  }

  // Enough lines that the buffer's writer passes them on to its file several times.
  void damage_lines(int from, int count) {
    std::vector<std::string> lines;
    for (int i = from; i < from + count; ++i)
      lines.push_back(f::damage(i));
    h.append_lines(lines);
    ASSERT_TRUE(h.process());
  }

  // Every later write to the buffer's file fails as on a full disk.
  void fill_disk_under(const support::Shared<SessionBuffer>& buffer) {
    // The buffer must already have opened its file; a buffer without a temp path has nothing to
    // fill the disk under.
    const auto path = buffer->lock()->temp_path;
    ASSERT_TRUE(path);
    ASSERT_EQ(testing::fill_disk_under(*path), 1u);
  }
};

TEST_F(LostWritesTest, ARaidOrDungeonIsNotUploadedButCompleted) {
  const struct {
    const char* label;
    std::string zone_line;
    std::string zone_name;
    bool left;  // a dungeon ends when it is left; the raid is ended by hand
  } cases[] = {
      {"Raid", f::raid_zone(), "Nerub-ar Palace", false},
      {"Dungeon", f::dungeon_zone(), "Ara-Kara, City of Echoes", true},
  };
  // Both cases run in one harness, so each pass first clears the requests, queued tasks and shell
  // events left over from the previous case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fake.clear_requests();
    h.tasks->clear();
    h.shell = std::make_shared<testing::RecordingShell>();
    h.watcher.app_handle = h.shell;
    h.append_lines({c.zone_line});
    ASSERT_TRUE(h.process());
    h.set_session_id("live-1");
    // The disk is filled only after 1500 lines, so the file exists and already holds data; only
    // the next 1500 lines fail to reach it.
    damage_lines(0, 1500);
    fill_disk_under(h.watcher.raid_buffer);
    damage_lines(1500, 1500);
    EXPECT_TRUE(logged(spdlog::level::err, std::string("Failed to write to buffer: ") + kFull));
    // A dungeon ends through the open-world zone line. The raid is ended by calling
    // finalize_raid_session directly while the session-state lock is held in `state` for the rest
    // of this block.
    if (c.left) {
      h.append_lines({f::open_world()});
      ASSERT_TRUE(h.process());
    } else {
      auto state = h.watcher.session_state->lock();
      finalize_raid_session(state, h.watcher.intake_handles());
    }
    // Exactly one final-log task must have been queued; running it synchronously lets the request
    // log and notifications be checked right after.
    const auto ended = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
    ASSERT_EQ(ended.size(), 1u);
    run_upload_final_raid_log(ended[0], context);

    EXPECT_THAT(request_log(), ElementsAre(kComplete));
    EXPECT_TRUE(logged(spdlog::level::err,
                       std::string(c.label) + " log incomplete, skipping upload: " + kFull));
    EXPECT_THAT(h.activity(),
                Contains("error: " + std::string(c.label) + " not uploaded: " + incomplete()));
    // The failure notification must come before the session-ended one, and the ended message
    // carries the zone name and an encounter count of 2.
    EXPECT_EQ(notifications(),
              (Notes{{"Upload Failed", "Failed to upload " + c.zone_name + ": " + incomplete()},
                     {std::string(c.label) + " Session Ended", c.zone_name + " - 2 encounters"}}));
    EXPECT_EQ(h.session_event_types().back(), "raid_session_ended");
    // The temp files are removed even though nothing was uploaded.
    EXPECT_THAT(h.temp_files(), IsEmpty());
  }
}

// Here the disk fills right after the encounter starts, so every damage line written to the
// encounter's own buffer fails and no upload task may be queued at its end.
TEST_F(LostWritesTest, AnEncounterIsNotUploaded) {
  h.append_lines({f::raid_zone()});
  ASSERT_TRUE(h.process());
  h.set_session_id("live-1");
  h.append_lines({f::encounter_start("Ulgrax")});
  ASSERT_TRUE(h.process());
  fill_disk_under(h.watcher.encounter_buffer);
  damage_lines(0, 50);
  h.append_lines({f::encounter_end("Ulgrax", true, 90000)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(h.tasks->names(), ::testing::Not(Contains("upload_encounter_task")));
  EXPECT_TRUE(logged(spdlog::level::err,
                     std::string("Encounter upload skipped - its buffer lost lines: ") + kFull));
  EXPECT_EQ(h.activity().back(), "error: Ulgrax not uploaded: " + incomplete());

  // The next encounter has a buffer file of its own, whole again.
  h.append_lines(
      {f::encounter_start("Rasha'nan"), f::damage(1), f::encounter_end("Rasha'nan", true, 60000)});
  ASSERT_TRUE(h.process());
  // The upload task's arguments are asked for by name; only the second encounter, whose buffer
  // file is whole, appears.
  const auto uploads = h.tasks->args_of<EncounterUpload>("upload_encounter_task");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].encounter_name, "Rasha'nan");
  EXPECT_EQ(uploads[0].encounter_idx, 1);
}

TEST_F(LostWritesTest, AKeyIsNotUploadedButCompleted) {
  *h.watcher.advanced_logging->lock() = true;
  h.append_lines({f::key_start()});
  ASSERT_TRUE(h.process());
  h.set_session_id("live-1");
  damage_lines(0, 1500);
  fill_disk_under(h.watcher.mplus_buffer);
  damage_lines(1500, 1500);
  // The key's end line is what queues upload_mplus_log_task.
  h.append_lines({f::key_end("2660,1,12,1849000")});
  ASSERT_TRUE(h.process());
  const auto ended = h.tasks->args_of<MplusLogUpload>("upload_mplus_log_task");
  ASSERT_EQ(ended.size(), 1u);
  run_upload_mplus_log(ended[0], context);

  EXPECT_THAT(request_log(), ElementsAre(kComplete));
  EXPECT_TRUE(
      logged(spdlog::level::err, std::string("M+ log incomplete, skipping upload: ") + kFull));
  // For a key, the failure also reaches the session events as an error JSON whose message matches
  // the activity entry.
  EXPECT_EQ(h.session_events().back(),
            R"({"type":"error","message":"Upload failed: )" + incomplete() + R"("})");
  EXPECT_EQ(h.activity().back(), "error: Upload failed: " + incomplete());
  EXPECT_EQ(notifications().back(),
            Notes::value_type("Upload Failed", "Failed to upload M+: " + incomplete()));
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
