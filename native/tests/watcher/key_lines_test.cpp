/*
 * Drives a WatcherHarness that is already inside a running key through small fixture lines, and
 * checks how the watcher cuts those lines into pulls. It covers which lines start a trash pull,
 * how a boss encounter takes every line while trash waits, and how idle time, deaths, a boss start
 * or the key's end close a pull. Each test appends lines and calls process(). It then reads the
 * tracker, the key's line buffer, the queued upload tasks, the emitted session events and the
 * captured log. Pull indexes follow the order in which pulls close, while the upload index counter
 * moves on idle closes and boss uploads but not on deaths or a boss start.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "backend/api_client.h"
#include "testing/log_capture.h"
#include "watcher/key_testing.h"
#include "watcher/session_tasks.h"

// The lines of a running key: its trash pulls, boss pulls and their uploads, from small
// log fixtures on the manual clock.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using namespace key_testing;

// Each case is one line appended after the key's start. A pull needs a damage event whose
// destination is a creature or a vehicle, and whose line carries the destination's fields past its
// name. The quoted-name case shows that commas inside quotes do not shift the later fields, so the
// destination id is still found.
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
  // Each case gets a fresh harness, so no pull or buffered line carries over from one case to the
  // next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatcherHarness h;
    start_key(h);
    h.append_lines({c.line});
    ASSERT_TRUE(h.process());
    const auto tracker = h.watcher.tracker->lock();
    // When a pull opens, its enemy name comes from the quoted destination name, and it holds only
    // the case's line.
    ASSERT_EQ(tracker->pulls().size(), c.pulls ? 1u : 0u);
    if (c.pulls) {
      EXPECT_THAT(tracker->pulls()[0].enemy_names, ElementsAre("Add"));
      EXPECT_THAT(tracker->pulls()[0].lines, ElementsAre(c.line));
    }
    // Every line is the key's, whatever it does to the pulls.
    EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 2u);
  }
}

// The marker, the session id and live analysis are all in place before the encounter, so the boss
// end meets every condition for an upload. A durationMs of 59000 is the end line's last field, not
// the 60000 ms between the start and end timestamps.
TEST(KeyLineTest, DuringABossPullEveryLineJoinsItAndTrashWaits) {
  testing::LogCapture logs;
  WatcherHarness h;
  start_key(h);
  h.append_lines({f::marker_placed(3)});
  ASSERT_TRUE(h.process());
  h.set_session_id("key-live");
  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  const std::string start = f::at(0, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660");
  // Outside a boss, a hit on a creature would open a trash pull; here it only joins the boss pull.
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
  // 7 lines: the header, the start, the marker carried over from before the boss, then damage,
  // death, aura and end.
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Boss pull closed with 7 lines"));
  const auto tracker = h.watcher.tracker->lock();
  ASSERT_EQ(tracker->pulls().size(), 1u);  // no trash pull began
  const auto uploads = h.tasks->args_of<EncounterUpload>("upload_mplus_boss_encounter_task");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].session_id, "key-live");
  EXPECT_EQ(uploads[0].encounter_name, "Avanoxx");
  // The first boss upload takes index 0 and moves the counter to 1.
  EXPECT_EQ(uploads[0].encounter_idx, 0);
  EXPECT_EQ(uploads[0].app, h.watcher.app_handle);
  // The header, the start, the standing marker, the fight, the end.
  EXPECT_THAT(uploads[0].lines,
              ElementsAre(f::header(), start, f::marker_placed(3), damage, died, aura, end));
  EXPECT_EQ(tracker->upload_index_counter(), 1);
  // session_events(1) reads from the second event on. The ended event carries the name "Boss", id
  // 0 and the end line's duration, not the start line's name and id.
  EXPECT_THAT(
      h.session_events(1),
      ElementsAre(
          R"({"type":"encounter_started","encounterName":"Avanoxx","encounterId":2387,"difficulty":"Mythic+","groupSize":5})",
          R"({"type":"encounter_ended","encounterName":"Boss","encounterId":0,"success":true,"durationMs":59000})"));
}

// Runs twice: once with the live session id known from the start, and once with it set only after
// the trash pulls have closed. The late run shows that idle closes take upload indexes whether or
// not they are announced.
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
    // Add3's hit at 70000 comes 35000 ms after Add1's last hit and 34000 ms after Add2's, so both
    // earlier pulls close as idle and the counter reaches 2.
    ASSERT_TRUE(h.process());
    {
      const auto tracker = h.watcher.tracker->lock();
      EXPECT_EQ(tracker->upload_index_counter(), 2);
    }
    // pullIndex follows the order of closing. The Add2 pull, a single hit at 36000, closes first
    // as pull 1 with duration 0. The Add1 pull, hit from 0 to 35000, becomes pull 2 with 35000 ms.
    if (id_from_start) {
      // The later pull closes first.
      EXPECT_THAT(h.session_events(1), ElementsAre(pull_ended(1, 1, 0), pull_ended(2, 1, 35'000)));
    } else {
      // Without a session id the idle closes emit nothing, yet the counter checked above is still
      // 2.
      EXPECT_THAT(h.session_events(1), IsEmpty());
      h.set_session_id("key-live");
    }
    // Counting the events so far lets session_events(before) read only what the boss lines emit.
    const std::size_t before = h.events("quillmar-event").size();
    h.append_lines({f::at(71'000, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660"),
                    f::at(90'000, "ENCOUNTER_END,2387,\"Avanoxx\",8,5,1,19000")});
    ASSERT_TRUE(h.process());
    const auto events = h.session_events(before);
    // Three events: the third pull's close, then the boss start and the boss end.
    ASSERT_EQ(events.size(), 3u);
    // The third pull is closed by the boss, whatever the live session.
    EXPECT_EQ(events[0], pull_ended(3, 1, 0));
    const auto uploads = h.tasks->args_of<EncounterUpload>("upload_mplus_boss_encounter_task");
    ASSERT_EQ(uploads.size(), 1u);
    // Index 2 is the counter left by the two idle closes, so closing pull 3 at the boss start did
    // not advance it.
    EXPECT_EQ(uploads[0].encounter_idx, 2);
  }
}

// Add1 dies at 2000 while Add2 still lives, so the pull stays open. The deaths of a player and of
// a creature never hit in the pull change nothing.
TEST(KeyLineTest, TheDeathOfAPullsLastEnemyClosesIt) {
  WatcherHarness h;
  start_key(h);
  // No live session: deaths announce their pull all the same.
  h.append_lines({f::hit(0, kAdd1), f::hit(500, kAdd2), f::death(2000, kAdd1),
                  f::death(2500, "Player-1-0B", "Friend"),
                  f::death(2600, "Creature-0-9-9-9-9-99")});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(h.session_events(1), IsEmpty());
  // Only Add2 is left alive.
  EXPECT_EQ(h.watcher.tracker->lock()->pulls()[0].alive_enemies.size(), 1u);

  h.append_lines({f::death(4000, kAdd2)});
  ASSERT_TRUE(h.process());
  // Add2's death at 4000 closes the pull: pull 1, two enemies, 4000 - 0 = 4000 ms.
  EXPECT_THAT(h.session_events(1), ElementsAre(pull_ended(1, 2, 4000)));
  // A death takes no upload index.
  EXPECT_EQ(h.watcher.tracker->lock()->upload_index_counter(), 0);
}

// The UNIT_DIED line names kAdd1 but stops at the id, with none of the fields after it, so Add1 is
// not counted dead and its pull stays open.
TEST(KeyLineTest, AUnitDiedLineWithoutTheUnitsFieldsChangesNothing) {
  WatcherHarness h;
  start_key(h);
  h.append_lines(
      {f::hit(0, kAdd1),
       f::at(100, std::string("UNIT_DIED,0000000000000000,nil,0x80000000,0x80000000,") + kAdd1)});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(h.session_events(1), IsEmpty());
  EXPECT_FALSE(h.watcher.tracker->lock()->pulls()[0].closed);
}

// In every case an ENCOUNTER_END queues no task. The line's success field 0 gives success false,
// and its last field 4500 gives durationMs. The ended event is emitted even when no
// ENCOUNTER_START was seen. Only the paused case adds an activity entry, and no case moves the
// upload counter.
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
    // With .settings false the harness has no settings at all, which logs the same record as live
    // analysis off.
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

    // In the paused case the boss pull still closes, with 4 lines: the header, the start, the hit
    // and the end.
    const std::string record = c.record;
    if (record.starts_with('!'))
      EXPECT_TRUE(logs.contains(spdlog::level::warn, kTarget, record.substr(1))) << logs.dump();
    else
      EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, record)) << logs.dump();
    // No task of any name may appear, since start_key cleared the tasks spawned by the key's
    // start.
    EXPECT_THAT(h.tasks->names(), IsEmpty());
    EXPECT_EQ(
        h.session_events().back(),
        R"({"type":"encounter_ended","encounterName":"Boss","encounterId":0,"success":false,"durationMs":4500})");
    if (c.entry)
      EXPECT_EQ(h.activity().back(), c.entry);
    else
      EXPECT_EQ(h.activity().size(), 1u);  // the key's start alone
    EXPECT_EQ(h.watcher.tracker->lock()->upload_index_counter(), 0);
  }
}

// Once reported or handed to its upload, a closed pull lets go of its lines: the
// tracker keeps its record, and a long key does not pile up its fights in memory.
TEST(KeyLineTest, AClosedPullKeepsItsRecordButNotItsLines) {
  const std::string boss_start = f::at(100, "ENCOUNTER_START,2387,\"Avanoxx\",8,5,2660");
  const std::string boss_end = f::at(5000, "ENCOUNTER_END,2387,\"Avanoxx\",8,5,1,4900");
  // Each case closes pulls a different way. closed counts the closed pulls, and open_lines sums
  // the lines of the pulls still open: Add2's one hit after the idle close at 30001 ms, or the 2
  // lines of the boss pull still running once a boss began.
  const struct {
    const char* what;
    bool live_analysis;
    bool with_id;
    std::vector<std::string> lines;
    std::size_t closed;
    std::size_t open_lines;  // lines still held by the open pulls
  } cases[] = {
      {"idle, announced", true, true, {f::hit(0, kAdd1), f::hit(30'001, kAdd2)}, 1, 1},
      {"idle, not announced", true, false, {f::hit(0, kAdd1), f::hit(30'001, kAdd2)}, 1, 1},
      {"its last enemy died", true, true, {f::hit(0, kAdd1), f::death(100, kAdd1)}, 1, 0},
      {"a boss began", true, true, {f::hit(0, kAdd1), boss_start}, 1, 2},
      {"a boss pull uploaded", true, true, {boss_start, f::hit(200, kAdd1), boss_end}, 1, 0},
      {"a boss pull, live analysis off", false, true, {boss_start, boss_end}, 1, 0},
      {"a boss pull, no live session yet", true, false, {boss_start, boss_end}, 1, 0},
      {"the key ended",
       true,
       true,
       {f::hit(0, kAdd1), boss_start, f::key_end("2660,1,12,1849000")},
       2,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatcherHarness h;
    start_key(h);
    h.update_settings([&](model::AppSettings& s) { s.live_analysis_enabled = c.live_analysis; });
    if (c.with_id)
      h.set_session_id("key-live");
    h.append_lines(c.lines);
    ASSERT_TRUE(h.process());

    const auto tracker = h.watcher.tracker->lock();
    std::size_t closed = 0;
    std::size_t open_lines = 0;
    // A closed pull keeps its index and its enemy count after its lines are dropped, even when it
    // was never announced or its boss was not uploaded.
    for (const Pull& pull : tracker->pulls()) {
      if (!pull.closed) {
        open_lines += pull.lines.size();
        continue;
      }
      ++closed;
      EXPECT_THAT(pull.lines, IsEmpty());
      // A capacity of 0 shows the storage was released, not just emptied.
      EXPECT_EQ(pull.lines.capacity(), 0u);
      EXPECT_GT(pull.pull_index, 0);
      EXPECT_EQ(pull.enemy_count(), 1u);
    }
    EXPECT_EQ(closed, c.closed);
    EXPECT_EQ(open_lines, c.open_lines);
  }
}

// ENCOUNTER_START and ENCOUNTER_END carrying only an id neither start nor end a boss and emit
// nothing. Both lines still enter the key's buffer: 1 start line + 2 = 3.
TEST(KeyLineTest, AnUnreadableEncounterLineIsOnlyBuffered) {
  WatcherHarness h;
  start_key(h);
  h.append_lines({f::at(0, "ENCOUNTER_START,2387"), f::at(10, "ENCOUNTER_END,2387")});
  ASSERT_TRUE(h.process());
  EXPECT_THAT(h.session_events(1), IsEmpty());
  EXPECT_FALSE(h.watcher.tracker->lock()->boss_pull_running());
  EXPECT_EQ(h.watcher.mplus_buffer->lock()->line_count, 3u);
}

}  // namespace
}  // namespace quillmar::watcher
