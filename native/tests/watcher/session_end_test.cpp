/*
 * Tests how a raid session is ended: finalize_raid_session and take_final_raid_log turn the locked
 * session state into a FinalRaidLog snapshot and queue it as an upload_final_raid_log_task. Each
 * test brings a WatcherHarness into a raid through its intake, ends the session while holding the
 * session_state lock, and then reads the queued task's arguments, the state, the temp files and
 * the activity log. The cases cover settings copied into the snapshot, missing settings or API
 * client, paused uploads, a state that is not a raid, and three callers racing to end one paused
 * raid.
 */
#include "watcher/session_end.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "support/files.h"
#include "testing/gunzip.h"
#include "testing/log_capture.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"

namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

// A raid of 3 lines with one ended encounter, its live session known.
void enter_raid(const WatcherHarness& h) {
  // The header lines are set apart from the appended lines. The tests below expect line_count 3
  // for these four appended lines, yet the final text holds all four with the header once, first.
  h.set_header_lines({f::header()});
  h.append_lines({f::header(), f::raid_zone(), f::encounter_start("Ulgrax"),
                  f::encounter_end("Ulgrax", true, 1)});
  // An ASSERT inside a void helper only returns from the helper, so the calling test goes on even
  // if processing failed.
  ASSERT_TRUE(h.process());
  // This is given after the intake has entered the raid, and the snapshot is expected to report it
  // back as session_id.
  h.set_session_id("live-1");
}

// Ends the current session the way the end command does and returns the single queued
// FinalRaidLog, or a default one after a failed expectation if none was queued. args_of returns
// every recorded call, so a test that ends a second session must clear the tasks first to keep the
// size at 1.
FinalRaidLog end_by_hand(const WatcherHarness& h) {
  // The lock guard lives until return, so the queued tasks are read while the session state is
  // still locked.
  auto state = h.watcher.session_state->lock();
  finalize_raid_session(state, h.watcher.intake_handles());
  const auto logs = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  EXPECT_EQ(logs.size(), 1u);
  return logs.empty() ? FinalRaidLog{} : logs.back();
}

// Every settings field set here should come through unchanged in the snapshot, and serial counts
// ended raids on this harness: 1 here, 2 after the second raid.
TEST(SessionEndTest, TheSnapshotTakesTheSettings) {
  WatcherHarness h;
  enter_raid(h);
  h.update_settings([](model::AppSettings& s) {
    s.upload_privacy = model::UploadPrivacy::kPublic;
    s.shared_guild_ids = {"g1", "g2"};
    s.auto_upload_enabled = false;
    s.notify_on_upload_success = true;
    s.notify_on_upload_failure = true;
    s.notify_on_run_complete = false;
  });
  const FinalRaidLog log = end_by_hand(h);
  // The state is already Idle right after the call, before any queued task has run.
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_EQ(log.app, h.shell);
  EXPECT_EQ(log.session_id, "live-1");
  EXPECT_THAT(log.guild_ids, ElementsAre("g1", "g2"));
  EXPECT_EQ(log.label, "Raid");
  EXPECT_EQ(log.zone_name, "Nerub-ar Palace");
  EXPECT_EQ(log.api_client, h.watcher.api_client_handle);
  EXPECT_EQ(log.line_count, 3u);
  EXPECT_EQ(log.encounter_count, 1);
  EXPECT_FALSE(log.auto_upload);
  EXPECT_TRUE(log.is_public);
  EXPECT_TRUE(log.notify_on_upload_success);
  EXPECT_TRUE(log.notify_on_upload_failure);
  EXPECT_FALSE(log.notify_on_run_complete);
  EXPECT_FALSE(log.uploads_paused);
  EXPECT_EQ(log.serial, 1u);
  EXPECT_THAT(log.header_lines, ElementsAre(f::header()));
  // buffer_file must be non-null before final_log_text reads the file through it.
  ASSERT_TRUE(log.buffer_file);
  EXPECT_EQ(testing::final_log_text(log), f::header() + "\n" + f::raid_zone() + "\n" +
                                              f::encounter_start("Ulgrax") + "\n" +
                                              f::encounter_end("Ulgrax", true, 1) + "\n");
  // The buffer's file belongs to the task now, the buffer is empty.
  EXPECT_THAT(h.temp_files(), ElementsAre(log.buffer_file->filename().string()));
  // The buffer no longer points at its file, but h.temp_files still lists that file, so only the
  // task's copy of the path refers to it now.
  EXPECT_EQ(h.watcher.raid_buffer->lock()->temp_path, std::nullopt);

  // Notifications switched off as a whole turn each kind off.
  enter_raid(h);
  // The first update's notify flags stay set, yet the master switch turned off forces all three
  // kinds off in the snapshot.
  h.update_settings([](model::AppSettings& s) { s.notifications_enabled = false; });
  // Without this, end_by_hand would see both raids' tasks and fail its expectation of exactly one.
  h.tasks->clear();
  const FinalRaidLog quiet = end_by_hand(h);
  EXPECT_FALSE(quiet.notify_on_upload_success || quiet.notify_on_upload_failure ||
               quiet.notify_on_run_complete);
  EXPECT_EQ(quiet.serial, 2u);
}

// With no settings loaded, the snapshot falls back to automatic upload on, private, no guild ids
// and no notifications.
TEST(SessionEndTest, WithoutSettingsTheUploadIsPrivate) {
  WatcherHarness h({.settings = false});
  enter_raid(h);
  const FinalRaidLog log = end_by_hand(h);
  EXPECT_TRUE(log.auto_upload);
  EXPECT_FALSE(log.is_public);
  EXPECT_THAT(log.guild_ids, IsEmpty());
  EXPECT_FALSE(log.notify_on_upload_success || log.notify_on_upload_failure ||
               log.notify_on_run_complete);
}

// With no API client nothing is queued, yet the state still goes Idle and one temp file prefixed
// quillmar_upload_ stays behind.
TEST(SessionEndTest, WithoutAnApiClientTheSessionEndsLocally) {
  WatcherHarness h({.api_client = false});
  enter_raid(h);
  {
    // The braces release the session lock before the checks below read the state through the
    // harness.
    auto state = h.watcher.session_state->lock();
    finalize_raid_session(state, h.watcher.intake_handles());
  }
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  const auto files = h.temp_files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].starts_with("quillmar_upload_"));
}

// Pausing turns off auto_upload and sets uploads_paused in the snapshot, and it reports this both
// in the activity log and through spdlog.
TEST(SessionEndTest, PausedUploadsHoldTheLogBackAndSaySo) {
  testing::LogCapture logs;
  WatcherHarness h;
  enter_raid(h);
  *h.watcher.is_paused->lock() = true;
  const FinalRaidLog log = end_by_hand(h);
  EXPECT_FALSE(log.auto_upload);
  EXPECT_TRUE(log.uploads_paused);
  EXPECT_EQ(log.session_id, "live-1");  // the live session is still completed
  EXPECT_EQ(h.activity().back(), "info: Uploads paused - Raid log not uploaded");
  EXPECT_TRUE(logs.contains(spdlog::level::info, "quillmar_lib::log_watcher",
                            "Uploads paused, skipping final raid log upload"));

  // With automatic upload off there is nothing to hold back, and nothing to say.
  enter_raid(h);
  // is_paused is still true from above, but with automatic upload off the snapshot's
  // uploads_paused stays false.
  h.update_settings([](model::AppSettings& s) { s.auto_upload_enabled = false; });
  // The entry count is taken before ending so the check below can show that no activity entry was
  // added.
  const auto entries = h.activity().size();
  {
    auto state = h.watcher.session_state->lock();
    finalize_raid_session(state, h.watcher.intake_handles());
  }
  // The tasks were not cleared, so back() is this second raid's log and the first one is still
  // recorded ahead of it.
  EXPECT_FALSE(h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task").back().uploads_paused);
  EXPECT_EQ(h.activity().size(), entries);
}

// take_final_raid_log gives nullopt for a MythicPlus state and leaves that state as it was.
TEST(SessionEndTest, OutsideARaidNothingEnds) {
  WatcherHarness h;
  h.set_state(MythicPlus{.dungeon_name = "Key", .serial = 4});
  auto state = h.watcher.session_state->lock();
  EXPECT_EQ(take_final_raid_log(state, h.watcher.intake_handles()), std::nullopt);
  EXPECT_TRUE(std::holds_alternative<MythicPlus>(*state));
}

// The intake, the grace-period timer and the end command race to end one paused raid:
// exactly one of them ends it.
TEST(SessionEndTest, OnePausedRaidIsEndedOnceWhoeverComesFirst) {
  WatcherHarness h;
  // The header is appended once, and every round below appends after it.
  h.append_lines({f::header()});
  // Thirty rounds give the thread scheduling many chances to change which caller gets to the lock
  // first.
  for (int round = 0; round < 30; ++round) {
    h.tasks->clear();
    // A raid zone followed by the open world puts the state into PausedRaid.
    h.append_lines({f::raid_zone(), f::open_world()});
    ASSERT_TRUE(h.process());
    ASSERT_TRUE(std::holds_alternative<PausedRaid>(h.state()));
    // The clock moves 31 minutes before the next line arrives, so the intake can also end the
    // paused raid when it reads that line, competing with both threads.
    h.clock.advance(std::chrono::minutes(31));
    h.append_lines({f::damage(round)});

    // This is atomic because both threads may increment it.
    std::atomic<int> taken = 0;
    // Each thread locks session_state, so the checks run one at a time. Whichever caller first
    // finds the PausedRaid takes the log, and later callers get nullopt.
    std::thread timer([&] {
      auto state = h.watcher.session_state->lock();
      if (take_final_raid_log(state, h.watcher.intake_handles()))
        ++taken;
    });
    std::thread command([&] {
      auto state = h.watcher.session_state->lock();
      if (take_final_raid_log(state, h.watcher.intake_handles()))
        ++taken;
    });
    // The intake processes the new line while both threads may still be waiting for the lock.
    ASSERT_TRUE(h.process());
    timer.join();
    command.join();
    const auto by_intake = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task").size();
    // The logs taken by the threads plus the tasks queued by the intake must add up to exactly 1.
    EXPECT_EQ(taken + static_cast<int>(by_intake), 1) << "round " << round;
    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  }
}

}  // namespace
}  // namespace quillmar::watcher
