/*
 * Tests the watcher's handling of a CHALLENGE_MODE_START line from each state it can be in: Idle,
 * Raid, PausedRaid and a running MythicPlus key. Each test builds a WatcherHarness, appends
 * fixture lines, calls process(), and then inspects the state, the shell's events, the activity
 * log, the queued tasks, the buffers' lines and the temp files on disk. The outcomes covered are
 * rejection without advanced logging, a normal start, unreadable start lines, a key taking over a
 * raid, a paused raid uploaded first, and a new key replacing a running one. Helpers such as f,
 * kTarget, event_names and start_key come from key_testing.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "testing/log_capture.h"
#include "watcher/key_testing.h"
#include "watcher/session_tasks.h"

// Key starts from every state, as the intake drives them: small log fixtures on the
// manual clock, with the recording shell and the task recorder.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace key_testing;

// header(false) gives a header that, as this test expects, leaves advanced logging off. The key is
// then rejected, and the state stays Idle with no tasks and no temp file.
TEST(KeyStartTest, WithoutAdvancedLoggingTheKeyIsRejected) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.append_lines({f::header(false), f::key_start()});
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, kTarget,
                            "M+ started but advanced logging not enabled - rejecting"));
  EXPECT_THAT(event_names(h), ElementsAre("activity-log", "advanced-logging-required"));
  EXPECT_THAT(h.activity(),
              ElementsAre("warn: M+ rejected: Ara-Kara, City of Echoes - enable advanced combat "
                          "logging!"));
  // events()[1] is the advanced-logging-required event that follows the activity entry; its JSON
  // payload names the dungeon.
  EXPECT_EQ(
      h.shell->events()[1].payload,
      R"({"dungeonName":"Ara-Kara, City of Echoes","message":"Advanced combat logging required"})");
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST(KeyStartTest, AnAcceptedKeyBeginsItsBufferStateAndLiveSession) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.set_header_lines({f::header()});
  // A pull of an earlier key is forgotten by the new one.
  h.watcher.tracker->lock()->start_or_join_pull(0, kAdd1, "Old", "old line");
  const std::string start = f::key_start(12);
  // start_line is the byte offset just past the key's start line: the header plus its "\r\n", then
  // the start line plus its own two-byte terminator, hence the +2.
  const std::string head = f::header(true) + "\r\n";
  h.append(head);
  h.append_lines({start});
  ASSERT_TRUE(h.process());

  // The session id stays empty until the live-session task fills it in, and the first key from
  // Idle gets serial 1.
  EXPECT_EQ(h.state(), WatcherState(MythicPlus{.session_id = std::nullopt,
                                               .dungeon_name = kDungeon,
                                               .zone_id = 2660,
                                               .key_level = 12,
                                               .start_line = head.size() + start.size() + 2,
                                               .encounter_idx = 0,
                                               .current_boss_encounter = std::nullopt,
                                               .serial = 1}));
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget, "M+ started: Ara-Kara, City of Echoes +12"));
  // The gate read the file's header; then the key's event comes before its entry.
  EXPECT_THAT(event_names(h), ElementsAre("activity-log", "quillmar-event", "activity-log"));
  EXPECT_THAT(
      h.session_events(),
      ElementsAre(
          R"({"type":"challenge_mode_started","dungeonName":"Ara-Kara, City of Echoes","zoneId":2660,"keyLevel":12})"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: M+ started: Ara-Kara, City of Echoes +12"));

  // The task holds the same session_state and api_client handles as the watcher, which the
  // equality checks below confirm.
  const auto starts = h.tasks->args_of<MplusLiveSessionStart>("start_mplus_live_session_task");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_THAT(h.tasks->names(), ElementsAre("start_mplus_live_session_task"));
  EXPECT_EQ(starts[0].dungeon_name, kDungeon);
  EXPECT_EQ(starts[0].zone_id, 2660);
  EXPECT_EQ(starts[0].serial, 1u);
  EXPECT_EQ(starts[0].session_state, h.watcher.session_state);
  EXPECT_EQ(starts[0].api_client, h.watcher.api_client_handle);

  // The key's buffer begins with the header line the tracker holds, followed by the start line
  // itself.
  EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(f::header(), start));
  const auto tracker = h.watcher.tracker->lock();
  EXPECT_THAT(tracker->pulls(), IsEmpty());
  EXPECT_THAT(tracker->header_lines(), ElementsAre(f::header()));
}

TEST(KeyStartTest, WithoutApiClientOrApplicationTheKeyStillBegins) {
  // When `app` is true the harness has an application handle and no ApiClient; when it is false,
  // the reverse. The expected counts swap with it.
  for (const bool app : {false, true}) {
    SCOPED_TRACE(app ? "no ApiClient" : "no application handle");
    WatcherHarness h({.app_handle = app, .api_client = !app});
    *h.watcher.advanced_logging->lock() = true;
    h.append_lines({f::key_start()});
    ASSERT_TRUE(h.process());
    EXPECT_TRUE(std::holds_alternative<MythicPlus>(h.state()));
    // Without an ApiClient no live session; without the application no event.
    EXPECT_EQ(h.tasks->names().size(), app ? 0u : 1u);
    EXPECT_EQ(h.shell->events().size(), app ? 2u : 0u);
    EXPECT_EQ(h.buffer_lines(h.watcher.mplus_buffer), std::vector<std::string>{f::key_start()});
  }
}

TEST(KeyStartTest, AnUnreadableStartChangesNothingWhileIdle) {
  WatcherHarness h;
  *h.watcher.advanced_logging->lock() = true;
  // The start line has too few fields for parse_challenge_mode_start, so while Idle it is ignored:
  // no events and no buffer file.
  h.append_lines({WatcherHarness::line("CHALLENGE_MODE_START,\"Ara-Kara\",2660,503")});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST(KeyStartTest, AKeyTakesOverARunningRaid) {
  // The same takeover is run with and without a live raid session, because only a session id leads
  // to a completion task.
  for (const bool with_id : {false, true}) {
    SCOPED_TRACE(with_id ? "with a live session" : "without a live session");
    testing::LogCapture logs;
    WatcherHarness h;
    h.append_lines({f::header(), f::dungeon_zone(), f::encounter_start("Avanoxx", 8)});
    ASSERT_TRUE(h.process());
    ASSERT_TRUE(std::holds_alternative<Raid>(h.state()));
    if (with_id)
      h.set_session_id("raid-live");
    h.tasks->clear();
    const auto files_before = h.temp_files();
    ASSERT_EQ(files_before.size(), 2u);  // the dungeon's buffer and its encounter's

    const std::string start = f::key_start(7);
    h.append_lines({start});
    ASSERT_TRUE(h.process());

    const auto state = h.state();
    const auto* key = std::get_if<MythicPlus>(&state);
    ASSERT_NE(key, nullptr);
    // The serial is 2 here, whereas a key started from Idle gets 1.
    EXPECT_EQ(key->serial, 2u);
    EXPECT_EQ(key->key_level, 7);
    EXPECT_TRUE(logs.contains(
        spdlog::level::info, kTarget,
        "M+ started while in Raid state - transitioning to M+: Ara-Kara, City of Echoes +7"));
    if (with_id) {
      // The raid's completion is queued before the key's start-after-raid task.
      EXPECT_THAT(h.tasks->names(), ElementsAre("complete_raid_session_task",
                                                "start_mplus_live_session_after_raid_task"));
      const auto done = h.tasks->args_of<LiveSessionCompletion>("complete_raid_session_task");
      EXPECT_EQ(done[0].session_id, "raid-live");
    } else {
      EXPECT_THAT(h.tasks->names(), ElementsAre("start_mplus_live_session_after_raid_task"));
    }
    // The dungeon's lines are dropped, not uploaded; its encounter's buffer stays.
    EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), IsEmpty());
    EXPECT_FALSE(h.watcher.raid_buffer->lock()->temp_path.has_value());
    EXPECT_EQ(h.buffer_lines(h.watcher.encounter_buffer).size(), 1u);
    // Two files remain: the encounter's, which stays, and the new key buffer's file. The dungeon's
    // file is gone, since its temp_path was cleared.
    EXPECT_EQ(h.temp_files().size(), 2u);
    EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(start));
    EXPECT_EQ(h.session_event_types().back(), "challenge_mode_started");
    EXPECT_EQ(h.activity().back(), "event: M+ started: Ara-Kara, City of Echoes +7");
  }
}

// A start line with too few fields during a raid is not a key; it is buffered as an ordinary raid
// line after the zone line.
TEST(KeyStartTest, AnUnreadableStartStaysARaidLine) {
  WatcherHarness h;
  h.append_lines({f::header(), f::dungeon_zone()});
  ASSERT_TRUE(h.process());
  const std::string bad = WatcherHarness::line("CHALLENGE_MODE_START,\"Ara-Kara\"");
  h.append_lines({bad});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), ElementsAre(f::dungeon_zone(), bad));
}

TEST(KeyStartTest, AKeyWhileARaidIsPausedUploadsTheRaidFirst) {
  // The header's advanced flag decides each case: with it on, the key is accepted after the raid
  // upload is queued; with it off, the key is rejected after that upload.
  for (const bool advanced : {true, false}) {
    SCOPED_TRACE(advanced ? "advanced logging on" : "advanced logging off");
    testing::LogCapture logs;
    WatcherHarness h;
    *h.watcher.advanced_logging->lock() = true;
    h.append_lines({f::header(advanced), f::raid_zone(), f::open_world()});
    ASSERT_TRUE(h.process());
    ASSERT_TRUE(std::holds_alternative<PausedRaid>(h.state()));
    h.tasks->clear();
    // The gate then reads the file's header, which says what this case needs.
    *h.watcher.advanced_logging->lock() = false;
    h.append_lines({f::key_start()});
    ASSERT_TRUE(h.process());

    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                              "M+ started while raid paused - uploading paused raid first"));
    // The paused raid's final upload is queued first in both cases. Only an accepted key adds the
    // start-after-raid task.
    if (advanced) {
      EXPECT_TRUE(std::holds_alternative<MythicPlus>(h.state()));
      EXPECT_THAT(h.tasks->names(), ElementsAre("upload_final_raid_log_task",
                                                "start_mplus_live_session_after_raid_task"));
      EXPECT_EQ(h.activity().back(), "event: M+ started: Ara-Kara, City of Echoes +12");
    } else {
      EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
      EXPECT_THAT(h.tasks->names(), ElementsAre("upload_final_raid_log_task"));
      EXPECT_EQ(h.activity().back(),
                "warn: M+ rejected: Ara-Kara, City of Echoes - enable advanced combat logging!");
      EXPECT_EQ(event_names(h).back(), "advanced-logging-required");
      // A rejected key opens no buffer file.
      EXPECT_FALSE(h.watcher.mplus_buffer->lock()->temp_path.has_value());
    }
  }
}

TEST(KeyStartTest, ANewKeyReplacesTheRunningOneWithoutUpload) {
  for (const bool with_id : {false, true}) {
    SCOPED_TRACE(with_id ? "with a live session" : "without a live session");
    testing::LogCapture logs;
    WatcherHarness h;
    start_key(h, 12);
    if (with_id)
      h.set_session_id("key-live");
    h.append_lines({f::hit(0, kAdd1)});
    ASSERT_TRUE(h.process());
    // The old key's single temp file is recorded so the test can show it is replaced rather than
    // reused.
    const auto old_files = h.temp_files();
    // Past the second the old buffer's file is named after.
    h.clock.advance(support::Millis(1500));
    // Counts taken before the new start show that replacing a key adds exactly one shell event and
    // no activity entry.
    const std::size_t events_before = h.shell->events().size();
    const std::size_t activity_before = h.activity().size();

    const std::string start = f::key_start(13, "The Stonevault", 2652);
    h.append_lines({start});
    ASSERT_TRUE(h.process());

    const auto state = h.state();
    const auto* key = std::get_if<MythicPlus>(&state);
    ASSERT_NE(key, nullptr);
    // The new key's start_line is the harness's current read position, and its serial goes to 2.
    EXPECT_EQ(*key, (MythicPlus{.session_id = std::nullopt,
                                .dungeon_name = "The Stonevault",
                                .zone_id = 2652,
                                .key_level = 13,
                                .start_line = h.position(),
                                .encounter_idx = 0,
                                .current_boss_encounter = std::nullopt,
                                .serial = 2}));
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                              "New M+ key detected: The Stonevault +13, ending previous session"));
    if (with_id) {
      // Only a running live session is completed. The next key's start task is queued in both
      // cases and carries the new dungeon's name.
      EXPECT_THAT(h.tasks->names(), ElementsAre("complete_previous_session_task",
                                                "start_next_mplus_live_session_task"));
      EXPECT_EQ(
          h.tasks->args_of<LiveSessionCompletion>("complete_previous_session_task")[0].session_id,
          "key-live");
    } else {
      EXPECT_THAT(h.tasks->names(), ElementsAre("start_next_mplus_live_session_task"));
    }
    EXPECT_EQ(h.tasks->args_of<MplusLiveSessionStart>("start_next_mplus_live_session_task")[0]
                  .dungeon_name,
              "The Stonevault");
    // The event alone, no entry.
    EXPECT_EQ(
        h.session_events().back(),
        R"({"type":"challenge_mode_started","dungeonName":"The Stonevault","zoneId":2652,"keyLevel":13})");
    EXPECT_EQ(h.shell->events().size(), events_before + 1);
    EXPECT_EQ(h.activity().size(), activity_before);
    // The old key's lines are gone with its file; the pulls too.
    EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(f::header(), start));
    ASSERT_EQ(old_files.size(), 1u);
    EXPECT_EQ(h.temp_files().size(), 1u);
    // Same count, different file: the old key's file was removed and a new one created, which the
    // clock advance made distinct.
    EXPECT_NE(h.temp_files(), old_files);
    EXPECT_THAT(h.watcher.tracker->lock()->pulls(), IsEmpty());
  }
}

}  // namespace
}  // namespace quillmar::watcher
