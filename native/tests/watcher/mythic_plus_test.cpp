#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "support/files.h"
#include "support/json.h"
#include "testing/log_capture.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"
#include "watcher/session_tasks.h"

// Keys as the intake drives them: small log fixtures on the manual clock, with the
// recording shell and the task recorder.
namespace quillmar::watcher {
namespace {

using support::json::Ordered;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

constexpr auto kTarget = "quillmar_lib::log_watcher";
constexpr auto kDungeon = "Ara-Kara, City of Echoes";
constexpr auto kAdd1 = "Creature-0-1-2660-1-216658-0000000001";
constexpr auto kAdd2 = "Creature-0-1-2660-1-216658-0000000002";
constexpr auto kAdd3 = "Creature-0-1-2660-1-216658-0000000003";

std::string without_time(Ordered event) {
  event.erase("timestampMs");
  return event.dump();
}

// Every session event from the `from`th on, without its time.
std::vector<std::string> session_events(const WatcherHarness& h, std::size_t from = 0) {
  std::vector<std::string> out;
  const auto events = h.events("quillmar-event");
  for (std::size_t i = from; i < events.size(); ++i)
    out.push_back(without_time(events[i]));
  return out;
}

// The names of every event emitted, in order ("activity-log", "quillmar-event", ...).
std::vector<std::string> event_names(const WatcherHarness& h) {
  std::vector<std::string> out;
  for (const auto& event : h.shell->events())
    out.push_back(event.event);
  return out;
}

std::vector<std::string> file_lines(const std::filesystem::path& path) {
  const auto text = support::read_file(path);
  std::vector<std::string> lines;
  if (!text)
    return lines;
  std::size_t start = 0;
  while (start < text->size()) {
    const auto end = text->find('\n', start);
    lines.push_back(text->substr(start, end - start));
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return lines;
}

std::string pull_ended(int index, int enemies, std::int64_t duration_ms) {
  return R"({"type":"pull_ended","pullIndex":)" + std::to_string(index) + R"(,"enemyCount":)" +
         std::to_string(enemies) + R"(,"durationMs":)" + std::to_string(duration_ms) + "}";
}

// A harness inside a running key (advanced logging known, the log header in the
// buffers), with what the start spawned and emitted forgotten.
void start_key(WatcherHarness& h, int level = 12) {
  *h.watcher.advanced_logging->lock() = true;
  h.set_header_lines({f::header()});
  h.append_lines({f::key_start(level)});
  ASSERT_TRUE(h.process());
  ASSERT_TRUE(std::holds_alternative<MythicPlus>(h.state()));
  h.tasks->clear();
}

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
  const std::string head = f::header(true) + "\r\n";
  h.append(head);
  h.append_lines({start});
  ASSERT_TRUE(h.process());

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
      session_events(h),
      ElementsAre(
          R"({"type":"challenge_mode_started","dungeonName":"Ara-Kara, City of Echoes","zoneId":2660,"keyLevel":12})"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: M+ started: Ara-Kara, City of Echoes +12"));

  const auto starts = h.tasks->args_of<MplusLiveSessionStart>("start_mplus_live_session_task");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_THAT(h.tasks->names(), ElementsAre("start_mplus_live_session_task"));
  EXPECT_EQ(starts[0].dungeon_name, kDungeon);
  EXPECT_EQ(starts[0].zone_id, 2660);
  EXPECT_EQ(starts[0].serial, 1u);
  EXPECT_EQ(starts[0].session_state, h.watcher.session_state);
  EXPECT_EQ(starts[0].api_client, h.watcher.api_client_handle);

  EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(f::header(), start));
  const auto tracker = h.watcher.tracker->lock();
  EXPECT_THAT(tracker->pulls(), IsEmpty());
  EXPECT_THAT(tracker->header_lines(), ElementsAre(f::header()));
}

TEST(KeyStartTest, WithoutApiClientOrApplicationTheKeyStillBegins) {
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
  h.append_lines({WatcherHarness::line("CHALLENGE_MODE_START,\"Ara-Kara\",2660,503")});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST(KeyStartTest, AKeyTakesOverARunningRaid) {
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
    EXPECT_EQ(key->serial, 2u);
    EXPECT_EQ(key->key_level, 7);
    EXPECT_TRUE(logs.contains(
        spdlog::level::info, kTarget,
        "M+ started while in Raid state - transitioning to M+: Ara-Kara, City of Echoes +7"));
    if (with_id) {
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
    EXPECT_EQ(h.temp_files().size(), 2u);
    EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(start));
    EXPECT_EQ(h.session_event_types().back(), "challenge_mode_started");
    EXPECT_EQ(h.activity().back(), "event: M+ started: Ara-Kara, City of Echoes +7");
  }
}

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
    const auto old_files = h.temp_files();
    // Past the second the old buffer's file is named after.
    h.clock.advance(support::Millis(1500));
    const std::size_t events_before = h.shell->events().size();
    const std::size_t activity_before = h.activity().size();

    const std::string start = f::key_start(13, "The Stonevault", 2652);
    h.append_lines({start});
    ASSERT_TRUE(h.process());

    const auto state = h.state();
    const auto* key = std::get_if<MythicPlus>(&state);
    ASSERT_NE(key, nullptr);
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
        session_events(h).back(),
        R"({"type":"challenge_mode_started","dungeonName":"The Stonevault","zoneId":2652,"keyLevel":13})");
    EXPECT_EQ(h.shell->events().size(), events_before + 1);
    EXPECT_EQ(h.activity().size(), activity_before);
    // The old key's lines are gone with its file; the pulls too.
    EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer), ElementsAre(f::header(), start));
    ASSERT_EQ(old_files.size(), 1u);
    EXPECT_EQ(h.temp_files().size(), 1u);
    EXPECT_NE(h.temp_files(), old_files);
    EXPECT_THAT(h.watcher.tracker->lock()->pulls(), IsEmpty());
  }
}

TEST(KeyLineTest, OnlyDamageToAnEnemyWithEnoughFieldsStartsAPull) {
  const struct {
    const char* what;
    std::string line;
    bool pulls;
  } cases[] = {
      {"damage to a creature", f::hit(0, kAdd1), true},
      {"damage to a vehicle", f::hit(0, "Vehicle-0-1-2660-1-216658-0000000009"), true},
      {"periodic damage",
       f::at(0, std::string("SPELL_PERIODIC_DAMAGE,Player-1-0A,\"Hero\",0x511,0x0,") + kAdd1 +
                    ",\"Add\",0xa48,0x0,589,\"Pain\",0x20,100"),
       true},
      {"seven fields",
       f::at(0, std::string("SPELL_DAMAGE,Player-1-0A,\"Hero\",0x511,0x0,") + kAdd1 + ",\"Add\""),
       false},
      {"damage to a player", f::hit(0, "Player-1-0B", "Friend"), false},
      {"a heal on a creature",
       f::at(0, std::string("SPELL_HEAL,Player-1-0A,\"Hero\",0x511,0x0,") + kAdd1 +
                    ",\"Add\",0xa48,0x0,1,\"Heal\",0x2,100"),
       false},
      {"a quoted name with commas",
       f::at(0, std::string("SPELL_DAMAGE,Player-1-0A,\"Hero, the Brave\",0x511,0x0,") + kAdd1 +
                    ",\"Add\",0xa48,0x0,1,\"Smite\",0x2,100"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatcherHarness h;
    start_key(h);
    h.append_lines({c.line});
    ASSERT_TRUE(h.process());
    const auto tracker = h.watcher.tracker->lock();
    ASSERT_EQ(tracker->pulls().size(), c.pulls ? 1u : 0u);
    if (c.pulls) {
      EXPECT_THAT(tracker->pulls()[0].enemy_names, ElementsAre("Add"));
      EXPECT_THAT(tracker->pulls()[0].lines, ElementsAre(c.line));
    }
    // Every line is the key's, whatever it does to the pulls.
    EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 2u);
  }
}

TEST(KeyLineTest, DuringABossPullEveryLineJoinsItAndTrashWaits) {
  testing::LogCapture logs;
  WatcherHarness h;
  start_key(h);
  h.append_lines({f::marker_placed(3)});
  ASSERT_TRUE(h.process());
  h.set_session_id("key-live");
  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  const std::string start = f::at(0, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660");
  const std::string damage = f::hit(1000, kAdd1);
  const std::string died = f::death(2000, kAdd1);
  const std::string aura = f::at(2500, "SPELL_AURA_APPLIED,Player-1-0A,\"Hero\",0x511,0x0");
  const std::string end = f::at(60'000, "ENCOUNTER_END,2387,\"Avanoxx\",8,5,1,59000");
  h.append_lines({start, damage, died, aura, end});
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "M+ boss encounter started: Avanoxx (session_id: Some(\"key-live\")) "
                            "- closing active trash pulls"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "M+ boss encounter KILLED: 59000ms (session_id: Some(\"key-live\"))"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Boss pull closed with 7 lines"));
  const auto tracker = h.watcher.tracker->lock();
  ASSERT_EQ(tracker->pulls().size(), 1u);  // no trash pull began
  const auto uploads = h.tasks->args_of<EncounterUpload>("upload_mplus_boss_encounter_task");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].session_id, "key-live");
  EXPECT_EQ(uploads[0].encounter_name, "Avanoxx");
  EXPECT_EQ(uploads[0].encounter_idx, 0);
  EXPECT_EQ(uploads[0].app, h.watcher.app_handle);
  // The header, the start, the standing marker, the fight, the end.
  EXPECT_THAT(uploads[0].lines,
              ElementsAre(f::header(), start, f::marker_placed(3), damage, died, aura, end));
  EXPECT_EQ(tracker->upload_index_counter(), 1);
  EXPECT_THAT(
      session_events(h, 1),
      ElementsAre(
          R"({"type":"encounter_started","encounterName":"Avanoxx","encounterId":2387,"difficulty":"Mythic+","groupSize":5})",
          R"({"type":"encounter_ended","encounterName":"Boss","encounterId":0,"success":true,"durationMs":59000})"));
}

TEST(KeyLineTest, TwoTrashPullsThenABossTakeUploadIndexesInOrder) {
  for (const bool id_from_start : {false, true}) {
    SCOPED_TRACE(id_from_start ? "live session known" : "live session known late");
    WatcherHarness h;
    start_key(h);
    h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
    if (id_from_start)
      h.set_session_id("key-live");
    // Two open pulls (the second enemy came too late to join the first), then an enemy
    // too late to join either, when both have been idle long enough.
    h.append_lines({f::hit(0, kAdd1), f::hit(7000, kAdd1), f::hit(14'000, kAdd1),
                    f::hit(21'000, kAdd1), f::hit(28'000, kAdd1), f::hit(35'000, kAdd1),
                    f::hit(36'000, kAdd2), f::hit(70'000, kAdd3)});
    ASSERT_TRUE(h.process());
    {
      const auto tracker = h.watcher.tracker->lock();
      EXPECT_EQ(tracker->upload_index_counter(), 2);
    }
    if (id_from_start) {
      // The later pull closes first.
      EXPECT_THAT(session_events(h, 1), ElementsAre(pull_ended(1, 1, 0), pull_ended(2, 1, 35'000)));
    } else {
      EXPECT_THAT(session_events(h, 1), IsEmpty());
      h.set_session_id("key-live");
    }
    const std::size_t before = h.events("quillmar-event").size();
    h.append_lines({f::at(71'000, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660"),
                    f::at(90'000, "ENCOUNTER_END,2387,\"Avanoxx\",8,5,1,19000")});
    ASSERT_TRUE(h.process());
    const auto events = session_events(h, before);
    ASSERT_EQ(events.size(), 3u);
    // The third pull is closed by the boss, whatever the live session.
    EXPECT_EQ(events[0], pull_ended(3, 1, 0));
    const auto uploads = h.tasks->args_of<EncounterUpload>("upload_mplus_boss_encounter_task");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].encounter_idx, 2);
  }
}

TEST(KeyLineTest, TheDeathOfAPullsLastEnemyClosesIt) {
  WatcherHarness h;
  start_key(h);
  // No live session: deaths announce their pull all the same.
  h.append_lines({f::hit(0, kAdd1), f::hit(500, kAdd2), f::death(2000, kAdd1),
                  f::death(2500, "Player-1-0B", "Friend"),
                  f::death(2600, "Creature-0-9-9-9-9-99")});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(session_events(h, 1), IsEmpty());
  EXPECT_EQ(h.watcher.tracker->lock()->pulls()[0].alive_enemies.size(), 1u);

  h.append_lines({f::death(4000, kAdd2)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(session_events(h, 1), ElementsAre(pull_ended(1, 2, 4000)));
  // A death takes no upload index.
  EXPECT_EQ(h.watcher.tracker->lock()->upload_index_counter(), 0);
}

TEST(KeyLineTest, AUnitDiedLineWithoutTheUnitsFieldsChangesNothing) {
  WatcherHarness h;
  start_key(h);
  h.append_lines(
      {f::hit(0, kAdd1),
       f::at(100, std::string("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,") + kAdd1)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(session_events(h, 1), IsEmpty());
  EXPECT_FALSE(h.watcher.tracker->lock()->pulls()[0].closed);
}

TEST(KeyLineTest, BossEndsThatUploadNothing) {
  const struct {
    const char* what;
    bool boss_start;
    bool live_analysis;
    bool with_id;
    bool paused;
    bool settings;
    const char* record;  // at warning level when it begins with "!"
    const char* entry;   // the last activity entry, or nullptr
  } cases[] = {
      {"no boss pull", false, true, true, false, true,
       "!ENCOUNTER_END received but no boss pull was active - was ENCOUNTER_START missed?",
       nullptr},
      {"live analysis off", true, false, true, false, true,
       "Live analysis disabled - skipping boss upload", nullptr},
      {"no settings", true, true, true, false, false,
       "Live analysis disabled - skipping boss upload", nullptr},
      {"no live session yet", true, true, false, false, true,
       "!Boss upload skipped - session_id is None (API call may still be in progress)", nullptr},
      {"uploads paused", true, true, true, true, true, "Boss pull closed with 4 lines",
       "info: Uploads paused - Avanoxx not uploaded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LogCapture logs;
    WatcherHarness h({.settings = c.settings});
    start_key(h);
    if (c.settings)
      h.update_settings([&](model::AppSettings& s) { s.live_analysis_enabled = c.live_analysis; });
    if (c.with_id)
      h.set_session_id("key-live");
    *h.watcher.is_paused->lock() = c.paused;
    if (c.boss_start)
      h.append_lines({f::at(0, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660"), f::hit(10, kAdd1)});
    h.append_lines({f::at(5000, "ENCOUNTER_END,2387,\"Avanoxx\",8,5,0,4500")});
    ASSERT_TRUE(h.process());

    const std::string record = c.record;
    if (record.starts_with('!'))
      EXPECT_TRUE(logs.contains(spdlog::level::warn, kTarget, record.substr(1))) << logs.dump();
    else
      EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, record)) << logs.dump();
    EXPECT_THAT(h.tasks->names(), IsEmpty());
    EXPECT_EQ(
        session_events(h).back(),
        R"({"type":"encounter_ended","encounterName":"Boss","encounterId":0,"success":false,"durationMs":4500})");
    if (c.entry)
      EXPECT_EQ(h.activity().back(), c.entry);
    else
      EXPECT_EQ(h.activity().size(), 1u);  // the key's start alone
    EXPECT_EQ(h.watcher.tracker->lock()->upload_index_counter(), 0);
  }
}

TEST(KeyLineTest, AnUnreadableEncounterLineIsOnlyBuffered) {
  WatcherHarness h;
  start_key(h);
  h.append_lines({f::at(0, "ENCOUNTER_START,2387"), f::at(10, "ENCOUNTER_END,2387")});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(session_events(h, 1), IsEmpty());
  EXPECT_FALSE(h.watcher.tracker->lock()->boss_pull_running());
  EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 3u);
}

TEST(KeyEndTest, TheEndLineDecidesTimedDepletedOrNothing) {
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
      EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 3u);
      continue;
    }
    const bool timed = std::string(c.result) == "Timed";
    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
    EXPECT_TRUE(logs.contains(
        spdlog::level::info, kTarget,
        std::string("M+ ") + (timed ? "TIMED" : "DEPLETED") + ": Ara-Kara, City of Echoes +12"));
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Closed 1 remaining pulls at M+ end"));
    EXPECT_EQ(
        session_events(h).back(),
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
        s.shared_guild_ids = {"guild-1", "guild-2"};
        s.notifications_enabled = c.enabled;
        s.notify_on_upload_success = c.on_success;
        s.notify_on_upload_failure = c.on_failure;
      });
    }
    h.set_session_id("key-live");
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
    EXPECT_EQ(upload.line_count, 5u);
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
    EXPECT_EQ(done[0].session_id,
              c.with_id ? std::optional<std::string>("key-live") : std::optional<std::string>());
    EXPECT_EQ(done[0].api_client, h.watcher.api_client_handle);
    EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
    EXPECT_THAT(h.temp_files(), IsEmpty());
  }
}

TEST(KeyEndTest, WithoutAnApiClientTheKeyEndsLocally) {
  WatcherHarness h({.api_client = false});
  start_key(h);
  h.append_lines({f::key_end("2660,1,12,1849000")});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
  EXPECT_EQ(h.session_event_types().back(), "challenge_mode_ended");
}

TEST(KeyEndTest, AfterTheEndTheNextKeyBeginsAfresh) {
  WatcherHarness h;
  start_key(h);
  h.append_lines({f::hit(0, kAdd1), f::key_end("2660,1,12,1849000"), f::key_end("2652,0,0,0"),
                  f::key_start(14, "The Stonevault", 2652)});
  ASSERT_TRUE(h.process());
  const auto state = h.state();
  const auto* key = std::get_if<MythicPlus>(&state);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->dungeon_name, "The Stonevault");
  EXPECT_EQ(key->serial, 2u);
  EXPECT_THAT(h.tasks->names(),
              ElementsAre("upload_mplus_log_task", "start_mplus_live_session_task"));
  EXPECT_THAT(h.buffer_lines(h.watcher.mplus_buffer),
              ElementsAre(f::header(), f::key_start(14, "The Stonevault", 2652)));
  EXPECT_THAT(h.watcher.tracker->lock()->pulls(), IsEmpty());
}

}  // namespace
}  // namespace quillmar::watcher
