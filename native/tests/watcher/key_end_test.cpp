/*
 * Drives the watcher through the end of a Mythic+ key with WatcherHarness. Each test starts a key
 * with start_key, appends fixture lines, runs process() and then checks the state, tasks, logs,
 * session events, activity and temp files it leaves. Table-driven tests loop over cases under
 * SCOPED_TRACE with a fresh harness per case, so nothing carries over between cases. The end
 * line's result field, the settings flags and the app, API client and pause state choose between
 * an upload task, a live-session completion and a purely local end. A zone change into another
 * instance, followed or not, abandons the key.
 */
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "shell/core.h"
#include "testing/fake_platform.h"
#include "testing/log_capture.h"
#include "watcher/key_testing.h"
#include "watcher/session_tasks.h"

// The end of a key: timed, depleted or not an end, its notification and the hand-over
// of its log, from small log fixtures on the manual clock.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace key_testing;

TEST(KeyEndTest, TheEndLineDecidesTimedDepletedOrNothing) {
  // A result flag of 1 means timed and 0 means depleted, and a signed time such as -5 or +7 is
  // accepted. The nullptr rows leave the key running: a doubled zero, an empty or suffixed time, a
  // twenty-digit time, a padded result flag, a missing time and the zeroed line with level 0.
  const struct {
    const char* fields;
    const char* result;  // nullptr: the key goes on
  } cases[] = {
      {"2660,1,12,1849000", "Timed"},
      {"2660,1,12,0", "Timed"},
      {"2660,1,12,1849000,2950.5,2886.4", "Timed"},
      {"2660,0,12,2401000", "Depleted"},
      {"2660,0,12,-5", "Depleted"},
      {"2660,0,12,+7", "Depleted"},
      {"2660,0,0,0", nullptr},  // written right before every key start
      {"2660,0,12,00", nullptr},
      {"2660,0,12,", nullptr},
      {"2660,0,12,12s", nullptr},
      {"2660,0,12,99999999999999999999", nullptr},
      {"2660,01,12,0", nullptr},
      {"2660,1,12", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    testing::LogCapture logs;
    WatcherHarness h;
    start_key(h);
    const std::string end = f::key_end(c.fields);
    h.append_lines({f::hit(0, kAdd1), end});
    ASSERT_TRUE(h.process());
    if (!c.result) {
      EXPECT_TRUE(std::holds_alternative<MythicPlus>(h.state()));
      EXPECT_THAT(h.tasks->names(), IsEmpty());
      EXPECT_EQ(h.session_event_types().back(), "challenge_mode_started");
      // Three lines are the header, the start and the hit. An end line that ends nothing is not
      // added to the key's buffer, unlike the ended case below, which counts four lines.
      EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 3u);
      continue;
    }
    const bool timed = std::string(c.result) == "Timed";
    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
    EXPECT_TRUE(logs.contains(
        spdlog::level::info, kTarget,
        std::string("M+ ") + (timed ? "TIMED" : "DEPLETED") + ": Ara-Kara, City of Echoes +12"));
    // The single hit on kAdd1 opened one pull, and the end closes it.
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Closed 1 remaining pulls at M+ end"));
    EXPECT_EQ(
        h.session_events().back(),
        std::string(
            R"({"type":"challenge_mode_ended","dungeonName":"Ara-Kara, City of Echoes","keyLevel":12,"success":)") +
            (timed ? "true" : "false") + "}");
    // The header, the start, the hit and the end.
    EXPECT_EQ(h.activity().back(), std::string("event: M+ ended: Ara-Kara, City of Echoes +12 - ") +
                                       c.result + " (4 lines)");
  }
}

TEST(KeyEndTest, TheRunCompleteNotificationFollowsItsFlags) {
  const struct {
    bool settings;
    bool app;
    bool enabled;
    bool on_run_complete;
    // The notification is shown only when settings exist, an app handle is present, notifications
    // are enabled and the run-complete notice is on. Each other row clears one or two of these.
    bool shown;
  } cases[] = {
      {true, true, true, true, true},   {true, true, true, false, false},
      {true, true, false, true, false}, {true, true, false, false, false},
      {false, true, true, true, false}, {true, false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "settings " << c.settings << " app " << c.app << " enabled " << c.enabled
                 << " run complete " << c.on_run_complete);
    WatcherHarness h({.app_handle = c.app, .settings = c.settings});
    start_key(h);
    if (c.settings) {
      h.update_settings([&](model::AppSettings& s) {
        s.notifications_enabled = c.enabled;
        s.notify_on_run_complete = c.on_run_complete;
      });
    }
    // This is a depleted end, so the text says depleted. The timed harness after the loop checks
    // the timed wording, with its exclamation mark.
    h.append_lines({f::key_end("2660,0,12,2401000")});
    ASSERT_TRUE(h.process());
    if (c.shown) {
      EXPECT_THAT(h.shell->notifications(),
                  ElementsAre(std::pair<std::string, std::string>(
                      "Key Complete!", "Ara-Kara, City of Echoes +12 depleted")));
    } else {
      EXPECT_THAT(h.shell->notifications(), IsEmpty());
    }
    // The upload goes ahead whatever the notification.
    EXPECT_THAT(h.tasks->names(), ElementsAre("upload_mplus_log_task"));
  }
  WatcherHarness timed;
  start_key(timed);
  timed.append_lines({f::key_end("2660,1,12,1849000")});
  ASSERT_TRUE(timed.process());
  EXPECT_THAT(timed.shell->notifications(),
              ElementsAre(std::pair<std::string, std::string>(
                  "Key Complete!", "Ara-Kara, City of Echoes +12 timed!")));
}

// The intake holds the session-state lock while a key ends; the notification must not
// wait for the main thread there. A main thread that is busy elsewhere (here: not
// running at all) leaves the intake free, and the notification shows once it runs.
TEST(KeyEndTest, TheNotificationNeverWaitsForTheMainThread) {
  testing::FakePlatform platform;
  const auto core = shell::Core::create(
      std::make_shared<const shell::AppContext>(shell::build_app_context(shell::AssetTable{})),
      platform, [](shell::CommandCall&) { return false; });
  WatcherHarness h;
  // Pointing the watcher at the core's app routes the notification through the FakePlatform, which
  // records it as an operation once posted work runs.
  h.watcher.app_handle = core->app();
  start_key(h);
  h.append_lines({f::key_end("2660,1,12,1849000")});

  // process() runs on another thread while nothing runs the platform's posted work, so the main
  // thread never gets to it.
  auto intake = std::async(std::launch::async, [&] { return h.process(); });
  // Ten seconds bounds a hang, so the test fails instead of blocking forever.
  const bool returned = intake.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  if (!returned)
    platform.run_posted();  // let the stuck intake finish before failing
  ASSERT_TRUE(returned) << "the intake waited for the main thread";
  ASSERT_TRUE(intake.get());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // try_lock succeeding shows that the intake released the session-state lock after the key ended.
  EXPECT_TRUE(h.watcher.session_state->try_lock());

  const auto notified = [&] {
    std::vector<std::string> shown;
    for (const auto& operation : platform.operations())
      if (operation.starts_with("show_notification "))
        shown.push_back(operation);
    return shown;
  };
  // Nothing is shown yet because the notification was only posted; run_posted below is what
  // delivers it.
  EXPECT_THAT(notified(), IsEmpty());
  platform.run_posted();
  EXPECT_THAT(notified(),
              ElementsAre("show_notification Key Complete! | Ara-Kara, City of Echoes +12 timed!"));
}

TEST(KeyEndTest, AnEndedKeyIsHandedToItsUploadWithTheSettingsChoices) {
  const struct {
    const char* what;
    bool settings;
    model::UploadPrivacy privacy;
    bool enabled;
    bool on_success;
    bool on_failure;
    bool is_public;
    bool notify_success;
    // The last three fields are the expected upload values. is_public holds only for kPublic, and
    // each notice holds only when notifications are enabled and its own flag is set.
    bool notify_failure;
  } cases[] = {
      {"public, both notices", true, model::UploadPrivacy::kPublic, true, true, true, true, true,
       true},
      {"guild, success only", true, model::UploadPrivacy::kGuild, true, true, false, false, true,
       false},
      {"private, failure only", true, model::UploadPrivacy::kPrivate, true, false, true, false,
       false, true},
      {"notifications off", true, model::UploadPrivacy::kPublic, false, true, true, true, false,
       false},
      // Without settings: private, no guilds, no notices.
      {"no settings", false, model::UploadPrivacy::kPublic, true, true, true, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatcherHarness h({.settings = c.settings});
    start_key(h);
    if (c.settings) {
      h.update_settings([&](model::AppSettings& s) {
        s.upload_privacy = c.privacy;
        // Guild ids are passed on for every privacy, private included, so each settings row
        // expects both guilds on the upload.
        s.shared_guild_ids = {"guild-1", "guild-2"};
        s.notifications_enabled = c.enabled;
        s.notify_on_upload_success = c.on_success;
        s.notify_on_upload_failure = c.on_failure;
      });
    }
    h.set_session_id("key-live");
    // A boss start in the key's zone opens a second pull, which is still open when the key ends.
    const std::string boss = f::at(0, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660");
    const std::string end = f::key_end("2660,1,12,1849000");
    h.append_lines({f::hit(0, kAdd1), boss, end});
    ASSERT_TRUE(h.process());

    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
    const auto uploads = h.tasks->args_of<MplusLogUpload>("upload_mplus_log_task");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_THAT(h.tasks->names(), ElementsAre("upload_mplus_log_task"));
    const MplusLogUpload& upload = uploads[0];
    EXPECT_EQ(upload.app, h.watcher.app_handle);
    EXPECT_EQ(upload.api_client, h.watcher.api_client_handle);
    EXPECT_EQ(upload.dungeon_name, kDungeon);
    EXPECT_EQ(upload.key_level, 12);
    EXPECT_TRUE(upload.timed);
    EXPECT_EQ(upload.session_id, "key-live");
    // Serial 1 marks the first key in this harness.
    EXPECT_EQ(upload.serial, 1u);
    EXPECT_EQ(upload.is_public, c.is_public);
    const std::vector<std::string> guilds = {"guild-1", "guild-2"};
    EXPECT_EQ(upload.guild_ids, c.settings ? guilds : std::vector<std::string>());
    EXPECT_EQ(upload.notify_on_upload_success, c.notify_success);
    EXPECT_EQ(upload.notify_on_upload_failure, c.notify_failure);
    // The key's lines stay in its file, now the upload's; the buffer is empty.
    EXPECT_THAT(upload.header_lines, ElementsAre(f::header()));
    ASSERT_TRUE(upload.buffer_file);
    EXPECT_THAT(file_lines(*upload.buffer_file),
                ElementsAre(f::key_start(12), f::hit(0, kAdd1), boss, end));
    // Five lines counts the header line held in header_lines plus the four lines in the file.
    EXPECT_EQ(upload.line_count, 5u);
    // The only temp file left is the one the upload now holds, and the buffer keeps no path to it.
    EXPECT_THAT(h.temp_files(), ElementsAre(upload.buffer_file->filename().string()));
    EXPECT_FALSE(h.watcher.mplus_buffer->lock()->temp_path.has_value());
    // The boss pull open at the end is closed without an event.
    EXPECT_EQ(h.session_event_types().back(), "challenge_mode_ended");
    EXPECT_EQ(h.session_event_types().size(), 4u);  // started, pull 1, boss start, ended
  }
}

TEST(KeyEndTest, WithoutAnUploadTheLiveSessionIsCompleted) {
  const struct {
    const char* what;
    bool auto_upload;
    bool paused;
    bool with_id;
    const char* record;
    const char* entry;
  } cases[] = {
      {"automatic upload off", false, false, true, "Auto-upload disabled, skipping M+ log upload",
       "info: Auto-upload disabled - log not uploaded"},
      {"automatic upload off, no id yet", false, false, false,
       "Auto-upload disabled, skipping M+ log upload",
       "info: Auto-upload disabled - log not uploaded"},
      {"uploads paused", true, true, true, "Uploads paused, skipping M+ log upload",
       "info: Uploads paused - M+ log not uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture logs;
    WatcherHarness h;
    start_key(h);
    h.update_settings([&](model::AppSettings& s) { s.auto_upload_enabled = c.auto_upload; });
    *h.watcher.is_paused->lock() = c.paused;
    if (c.with_id)
      h.set_session_id("key-live");
    h.append_lines({f::key_end("2660,1,12,1849000")});
    ASSERT_TRUE(h.process());

    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, c.record));
    EXPECT_EQ(h.activity().back(), c.entry);
    EXPECT_THAT(h.tasks->names(), ElementsAre("complete_mplus_session_task"));
    const auto done = h.tasks->args_of<LiveSessionCompletion>("complete_mplus_session_task");
    // Without a session id the completion is still queued, carrying an empty optional.
    EXPECT_EQ(done[0].session_id,
              c.with_id ? std::optional<std::string>("key-live") : std::optional<std::string>());
    EXPECT_EQ(done[0].api_client, h.watcher.api_client_handle);
    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
    // No temp file is left, because with no upload to take the key's file, the file is gone.
    EXPECT_THAT(h.temp_files(), IsEmpty());
  }
}

TEST(KeyEndTest, WithoutAnApiClientTheKeyEndsLocally) {
  WatcherHarness h({.api_client = false});
  start_key(h);
  h.append_lines({f::key_end("2660,1,12,1849000")});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // With no API client neither an upload nor a completion is queued. The local session event still
  // fires, and the key's file is still gone.
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
  EXPECT_EQ(h.session_event_types().back(), "challenge_mode_ended");
}

TEST(KeyEndTest, AfterTheEndTheNextKeyBeginsAfresh) {
  WatcherHarness h;
  start_key(h);
  // The zeroed 2652 end stands for the line written before each key start and must not end
  // anything. The start that follows opens the second key.
  h.append_lines({f::hit(0, kAdd1), f::key_end("2660,1,12,1849000"), f::key_end("2652,0,0,0"),
                  f::key_start(14, "The Stonevault", 2652)});
  ASSERT_TRUE(h.process());
  const auto state = h.state();
  const auto* key = std::get_if<MythicPlus>(&state);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->dungeon_name, "The Stonevault");
  // Serial counts keys in this harness, so the second key is 2.
  EXPECT_EQ(key->serial, 2u);
  EXPECT_THAT(h.tasks->names(),
              ElementsAre("upload_mplus_log_task", "start_mplus_live_session_task"));
  // The buffer restarts from the header and the new start; none of the first key's lines carry
  // over.
  EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer),
              ElementsAre(f::header(), f::key_start(14, "The Stonevault", 2652)));
  EXPECT_THAT(h.watcher.tracker->lock()->pulls(), IsEmpty());
}

// An abandoned key writes no end that tells (its zeroed end is also written before
// every start): entering another instance ends it, and that instance is then taken up.
TEST(KeyAbandonTest, EnteringAnotherInstanceEndsTheKeyAndBeginsItsSession) {
  testing::LogCapture logs;
  WatcherHarness h;
  start_key(h);
  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  h.set_session_id("key-live");
  // Out to the open world and back: the same key.
  h.append_lines({f::hit(0, kAdd1), f::open_world(), f::dungeon_zone(), f::hit(100, kAdd1),
                  f::key_end("2660,0,0,0")});
  ASSERT_TRUE(h.process());
  // Leaving for the open world and returning, plus the zeroed end line, leave the first key in
  // place with no task queued.
  ASSERT_EQ(std::get<MythicPlus>(h.state()).serial, 1u);
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  // The key's temp file is kept so the check below can show that the raid gets a new one.
  const auto key_file = h.temp_files();

  h.append_lines({f::raid_zone()});
  ASSERT_TRUE(h.process());
  const auto state = h.state();
  // Entering the raid is what ends the key, and the raid takes serial 2.
  const auto* raid = std::get_if<Raid>(&state);
  ASSERT_NE(raid, nullptr);
  EXPECT_EQ(raid->zone_id, 2657);
  EXPECT_EQ(raid->serial, 2u);
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget, "M+ abandoned: Ara-Kara, City of Echoes +12"));
  // The key's live session, key-live, is completed before the raid's own session is started, in
  // that order.
  EXPECT_THAT(h.tasks->names(),
              ElementsAre("complete_previous_session_task", "start_raid_live_session_task"));
  const auto done = h.tasks->args_of<LiveSessionCompletion>("complete_previous_session_task");
  EXPECT_EQ(done[0].session_id, "key-live");
  const auto activity = h.activity();
  ASSERT_GE(activity.size(), 2u);
  EXPECT_EQ(activity[activity.size() - 2], "info: M+ abandoned: Ara-Kara, City of Echoes +12");
  EXPECT_EQ(activity.back(), "event: Raid started: Nerub-ar Palace");
  // The key's lines and pulls are gone; the raid's buffer begins with the zone.
  EXPECT_FALSE(h.watcher.mplus_buffer->lock()->temp_path.has_value());
  EXPECT_THAT(h.watcher.tracker->lock()->pulls(), IsEmpty());
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), ElementsAre(f::header(), f::raid_zone()));
  ASSERT_EQ(h.temp_files().size(), 1u);
  EXPECT_NE(h.temp_files(), key_file);

  // The raid's bosses are the raid's.
  h.set_session_id("raid-live");
  // Clearing the recorded tasks isolates the raid encounter's upload from the tasks queued above.
  h.tasks->clear();
  h.append_lines({f::encounter_start("Ulgrax"), f::encounter_end("Ulgrax", true, 90'000)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(h.tasks->names(), ElementsAre("upload_encounter_task"));
  // The upload carries the raid's session id, not the abandoned key's.
  EXPECT_EQ(h.tasks->args_of<EncounterUpload>("upload_encounter_task")[0].session_id, "raid-live");
}

TEST(KeyAbandonTest, OnlyAnotherInstanceEndsTheKey) {
  const struct {
    const char* what;
    std::string line;
    const char* after;  // "key", "raid", "dungeon" or "idle"
  } cases[] = {
      {"the open world", f::open_world(), "key"},
      {"the key's dungeon", f::dungeon_zone(), "key"},
      {"the key's dungeon, another difficulty", f::zone(2660, "Ara-Kara, City of Echoes", 23),
       "key"},
      {"an unreadable zone change", WatcherHarness::line("ZONE_CHANGE,2657,\"Nerub-ar Palace\""),
       "key"},
      {"a raid", f::raid_zone(), "raid"},
      {"another dungeon", f::zone(2652, "The Stonevault", 2), "dungeon"},
      // Not one the watcher follows: the key ends all the same.
      {"an instance of another difficulty", f::zone(2652, "The Stonevault", 23), "idle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without an API client no tasks are queued, so each case checks only the state, buffers,
    // activity and temp files.
    WatcherHarness h({.api_client = false});
    start_key(h);
    h.append_lines({c.line});
    ASSERT_TRUE(h.process());
    const std::string after = c.after;
    const auto state = h.state();
    // The staying cases include a zone line missing its difficulty field. That line is still
    // appended to the key's buffer, as its last line.
    if (after == "key") {
      EXPECT_TRUE(std::holds_alternative<MythicPlus>(state));
      EXPECT_EQ(h.buffer_lines(h.watcher.mplus_buffer).back(), c.line);
      EXPECT_EQ(h.activity().size(), 1u);  // the key's start alone
      continue;
    }
    const auto activity = h.activity();
    ASSERT_GE(activity.size(), 2u);
    EXPECT_EQ(activity[1], "info: M+ abandoned: Ara-Kara, City of Echoes +12");
    EXPECT_FALSE(h.watcher.mplus_buffer->lock()->temp_path.has_value());
    if (after == "idle") {
      EXPECT_TRUE(std::holds_alternative<Idle>(state));
      // An unfollowed instance ends the key and leaves no temp file, since no new session takes it
      // up.
      EXPECT_THAT(h.temp_files(), IsEmpty());
    } else {
      const auto* raid = std::get_if<Raid>(&state);
      ASSERT_NE(raid, nullptr);
      // A followed dungeon becomes a Raid state with is_dungeon set, while a raid leaves it false.
      EXPECT_EQ(raid->is_dungeon, after == "dungeon");
    }
  }
}

}  // namespace
}  // namespace quillmar::watcher
