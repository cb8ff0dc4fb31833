/*
 * These tests drive the log watcher through WatcherHarness. Each test appends combat-log lines
 * built by the fixture helpers and calls process(). It then checks the resulting state (Idle, Raid
 * or PausedRaid), the shell and session events, the activity entries, the captured log records,
 * the recorded tasks and the buffer contents. The first tests cover how a zone or an encounter
 * starts a session, gated by advanced logging and by difficulty per flavor. InRaidTest starts each
 * test inside a raid and follows encounters, uploads, pausing, resuming, grace-period expiry and
 * switching instances. The last test shows a dungeon ending as soon as it is left.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/json.h"
#include "testing/gunzip.h"
#include "testing/log_capture.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"
#include "watcher/session_tasks.h"

// Raid and dungeon sessions as the intake drives them: from small log fixtures on the
// manual clock, with the recording shell and the task recorder.
namespace quillmar::watcher {
namespace {

using support::json::Ordered;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

// The logger target that each expected record in the contains() checks must carry.
constexpr auto kTarget = "quillmar_lib::log_watcher";
// Milliseconds in a minute. Grace periods are held in milliseconds, so 45 * kMinute = 2700000, the
// figure that appears in the pause record.
constexpr std::int64_t kMinute = 60'000;

// Drops timestampMs, which depends on the moment of emission, so that events can be compared as
// fixed JSON text. The event is taken by value, so the caller's copy keeps the field.
Ordered without_time(Ordered event) {
  event.erase("timestampMs");
  return event;
}

// Each row sets the flavor, enters zone 2657 at one difficulty and says whether a session begins
// and of which kind. Rows with a null kind must leave everything untouched. skip_record separates
// difficulties that are rejected with a log record (retail 3, 7, 17, 205) from those dropped
// without one (retail 23, 0, -1; classic 23).
TEST(RaidSessionTest, EnteringEachDifficultyOfEachFlavor) {
  const struct {
    WowFlavor flavor;
    int difficulty;
    const char* kind;  // nullptr: nothing begins
    bool skip_record;  // "Skipping unsupported difficulty" is logged
  } cases[] = {
      {WowFlavor::kRetail, 1, "Dungeon", false},     {WowFlavor::kRetail, 2, "Dungeon", false},
      {WowFlavor::kRetail, 8, "Dungeon", false},     {WowFlavor::kRetail, 14, "Raid", false},
      {WowFlavor::kRetail, 15, "Raid", false},       {WowFlavor::kRetail, 16, "Raid", false},
      {WowFlavor::kRetail, 3, nullptr, true},        {WowFlavor::kRetail, 7, nullptr, true},
      {WowFlavor::kRetail, 17, nullptr, true},       {WowFlavor::kRetail, 205, nullptr, true},
      {WowFlavor::kRetail, 23, nullptr, false},      {WowFlavor::kRetail, 0, nullptr, false},
      {WowFlavor::kRetail, -1, nullptr, false},      {WowFlavor::kClassic, 1, "Dungeon", false},
      {WowFlavor::kClassic, 2, "Dungeon", false},    {WowFlavor::kClassic, 3, "Raid", false},
      {WowFlavor::kClassic, 4, "Raid", false},       {WowFlavor::kClassic, 5, "Raid", false},
      {WowFlavor::kClassic, 6, "Raid", false},       {WowFlavor::kClassic, 14, "Raid", false},
      {WowFlavor::kClassic, 16, "Raid", false},      {WowFlavor::kClassic, 8, nullptr, true},
      {WowFlavor::kClassic, 23, nullptr, false},     {WowFlavor::kClassicEra, 3, "Raid", false},
      {WowFlavor::kClassicEra, 2, "Dungeon", false}, {WowFlavor::kClassicEra, 8, nullptr, true},
  };
  // Every row gets a fresh harness and log capture, so no state, event or record carries over from
  // the row before.
  for (const auto& c : cases) {
    // Labels any failure with the flavor and difficulty of the row that produced it.
    SCOPED_TRACE(std::string(log_form(c.flavor)) + " difficulty " + std::to_string(c.difficulty));
    testing::LogCapture logs;
    WatcherHarness h;
    *h.watcher.current_flavor->lock() = c.flavor;
    // Kept as a string so that it can later be compared with the raid buffer's single line.
    const std::string zone = f::zone(2657, "Some Instance", c.difficulty);
    h.append_lines({f::header(), zone});
    ASSERT_TRUE(h.process());

    // Compared with skip_record both ways: a record where none is expected fails too.
    EXPECT_EQ(logs.any_contains("Skipping unsupported difficulty"), c.skip_record);
    // A rejected zone must leave no session, no event, no task and no temp file. The row's
    // remaining checks apply only to sessions that began.
    if (!c.kind) {
      EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
      EXPECT_THAT(h.session_event_types(), IsEmpty());
      EXPECT_THAT(h.tasks->names(), IsEmpty());
      EXPECT_THAT(h.temp_files(), IsEmpty());
      continue;
    }
    // The kind decides is_dungeon as well as the lowercase and capitalized words in the expected
    // records.
    const bool dungeon = std::string(c.kind) == "Dungeon";
    const auto state = h.state();
    const auto* raid = std::get_if<Raid>(&state);
    ASSERT_NE(raid, nullptr);
    // A new session has no session id until one is set, no encounters yet, and serial 1 as the
    // first session of this harness. A later test shows the next session getting 2.
    EXPECT_EQ(*raid, (Raid{.session_id = std::nullopt,
                           .zone_name = "Some Instance",
                           .zone_id = 2657,
                           .encounter_idx = 0,
                           .current_encounter = std::nullopt,
                           .is_dungeon = dungeon,
                           .serial = 1}));
    const std::string lower = dungeon ? "dungeon" : "raid";
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                              "Entered " + lower + " zone: Some Instance (2657)"));
    // Exactly one session event. Its sessionId is the empty string while session_id is nullopt.
    const auto started = h.events("quillmar-event");
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(
        without_time(started[0]).dump(),
        Ordered::parse(
            R"({"type":"raid_session_started","sessionId":"","zoneName":"Some Instance","zoneId":2657,"isDungeon":)" +
            std::string(dungeon ? "true" : "false") + "}")
            .dump());
    // The activity entry uses the capitalized kind, e.g. "event: Raid started: Some Instance".
    EXPECT_EQ(h.activity().back(), "event: " + std::string(c.kind) + " started: Some Instance");
    // The start task gets the lowercase instance type, the zone and serial, and a session_state
    // handle equal to the watcher's own.
    const auto starts = h.tasks->args_of<RaidLiveSessionStart>("start_raid_live_session_task");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].instance_type, lower);
    EXPECT_EQ(starts[0].zone_name, "Some Instance");
    EXPECT_EQ(starts[0].zone_id, 2657);
    EXPECT_EQ(starts[0].serial, 1u);
    EXPECT_EQ(starts[0].session_state, h.watcher.session_state);
    // The header line appended before the zone is not in the buffer. Without set_header_lines the
    // buffer holds only the zone line.
    EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), ElementsAre(zone));
  }
}

// header(true) confirms advanced logging before the zone line is read. The success entry therefore
// comes before the raid start in the activity.
TEST(RaidSessionTest, TheFileHeaderPassesTheGate) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.append_lines({f::header(true), f::raid_zone()});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget, "Advanced logging confirmed from file header"));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: Raid started: Nerub-ar Palace"));
}

TEST(RaidSessionTest, ALaterCombatantInfoPassesTheGate) {
  WatcherHarness h;
  // Beyond the header's fifty lines, so that only the intake can see it.
  std::vector<std::string> lines = {f::header(false)};
  for (int i = 0; i < 60; ++i)
    lines.push_back(f::damage(i));
  // This line comes after the sixty damage lines, and it is what turns advanced logging on.
  lines.push_back(f::combatant_info());
  h.append_lines(lines);
  ASSERT_TRUE(h.process());
  // The zone is processed in a second pass, after the flag was already set by the first.
  h.append_lines({f::raid_zone()});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  EXPECT_THAT(h.activity(), ElementsAre("success: Advanced combat logging enabled",
                                        "event: Raid started: Nerub-ar Palace"));
}

// The dungeon is refused without advanced logging. The state stays Idle, a warning is logged, and
// an activity warning names the zone.
TEST(RaidSessionTest, WithoutAdvancedLoggingTheZoneIsRejected) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.append_lines({f::header(false), f::dungeon_zone()});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_TRUE(logs.contains(spdlog::level::warn, kTarget,
                            "Entered dungeon but advanced logging not enabled - rejecting"));
  EXPECT_THAT(h.activity(),
              ElementsAre("warn: Dungeon rejected: Ara-Kara, City of Echoes - enable advanced "
                          "combat logging!"));
  // The shell records two events here; the one at index 1 is the refusal with its JSON payload.
  const auto events = h.shell->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].event, "advanced-logging-required");
  EXPECT_EQ(
      events[1].payload,
      R"({"message":"Advanced combat logging required","zoneName":"Ara-Kara, City of Echoes"})");
  // A refused zone starts no task and creates no buffer file.
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

// Without the application handle the shell receives no event, yet the state still becomes Raid and
// the start task is still recorded.
TEST(RaidSessionTest, WithoutTheApplicationHandleTheStateChangesSilently) {
  WatcherHarness h({.app_handle = false});
  h.append_lines({f::header(), f::raid_zone()});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Raid>(h.state()));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(h.tasks->names(), ElementsAre("start_raid_live_session_task"));
}

// The flag is set directly instead of by a header line. An ENCOUNTER_START while Idle opens a raid
// session named "Raid" with zone id 0 and makes that encounter current.
TEST(RaidSessionTest, AnEncounterWhileIdleStartsASession) {
  WatcherHarness h;
  *h.watcher.advanced_logging->lock() = true;
  const std::string start = f::encounter_start("Ulgrax the Devourer", 15);
  h.append_lines({start});
  ASSERT_TRUE(h.process());
  // ActiveEncounter here holds the name, id 2902, difficulty 15 and group size 20, as the
  // encounter_started event below repeats.
  EXPECT_EQ(h.state(), WatcherState(Raid{.session_id = std::nullopt,
                                         .zone_name = "Raid",
                                         .zone_id = 0,
                                         .encounter_idx = 0,
                                         .current_encounter = ActiveEncounter{"Ulgrax the Devourer",
                                                                              2902, 15, 20, 0},
                                         .is_dungeon = false,
                                         .serial = 1}));
  const auto events = h.events("quillmar-event");
  // The session start comes first and the encounter start second. Difficulty 15 is reported as
  // "Heroic".
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(
      without_time(events[0]).dump(),
      R"({"type":"raid_session_started","sessionId":"","zoneName":"Raid","zoneId":0,"isDungeon":false})");
  EXPECT_EQ(
      without_time(events[1]).dump(),
      R"({"type":"encounter_started","encounterName":"Ulgrax the Devourer","encounterId":2902,"difficulty":"Heroic","groupSize":20})");
  // Unlike entering a zone, this path adds no activity entry.
  EXPECT_THAT(h.activity(), IsEmpty());
  const auto starts = h.tasks->args_of<RaidLiveSessionStart>("start_raid_live_session_task");
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].instance_type, "raid");
  EXPECT_EQ(starts[0].zone_name, "Raid");
  EXPECT_EQ(starts[0].zone_id, 0);
  // The start line goes into both the raid buffer and the encounter buffer.
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), ElementsAre(start));
  EXPECT_THAT(h.buffer_lines(h.watcher.encounter_buffer), ElementsAre(start));
}

// Neither encounter line opens a session: no state change, no shell event, no task. The
// difficulty-3 line is logged as unsupported together with its difficulty name.
TEST(RaidSessionTest, AnEncounterWhileIdleWithoutAdvancedLoggingDoesNothing) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.append_lines({f::header(true), f::encounter_start("Boss", 8), f::encounter_start("Boss", 3)});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_THAT(h.shell->events(), IsEmpty());
  EXPECT_THAT(h.tasks->names(), IsEmpty());
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget,
                    "Skipping encounter with unsupported difficulty 3: Boss (Normal (10/25))"));
}

// A raid entered with the header set as a start sets it, with two world markers.
class InRaidTest : public ::testing::Test {
 protected:
  // set_header_lines gives every buffer its header lines. The appended lines open the raid and add
  // two world markers. Live analysis is switched on only after this first pass, so uploads are
  // allowed in the tests.
  InRaidTest() {
    h.set_header_lines({f::header()});
    h.append_lines({f::header(), f::raid_zone(), f::marker_placed(1), f::marker_placed(4)});
    EXPECT_TRUE(h.process());
    h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  }

  // Copies the state into state_, so the returned reference stays valid until the next call.
  // std::get throws if the watcher is not in a Raid.
  const Raid& raid() {
    state_ = h.state();
    return std::get<Raid>(state_);
  }

  WatcherHarness h;
  // Storage for the copy that raid() refers to.
  WatcherState state_;
};

// Two encounters, each uploaded with its index and the session id set beforehand.
TEST_F(InRaidTest, TwoEncountersAreUploadedAsIndexesZeroAndOne) {
  testing::LogCapture logs;
  h.set_session_id("live-1");
  const std::vector<std::string> first = {f::encounter_start("Ulgrax"), f::damage(1),
                                          f::encounter_end("Ulgrax", true, 201000)};
  const std::vector<std::string> second = {f::encounter_start("Bloodbound Horror"), f::damage(2),
                                           f::damage(3),
                                           f::encounter_end("Bloodbound Horror", false, 9000)};
  h.append_lines(first);
  ASSERT_TRUE(h.process());
  // An ENCOUNTER_END clears current_encounter.
  EXPECT_EQ(raid().current_encounter, std::nullopt);
  // A line between encounters goes only into the raid buffer. The second upload below does not
  // contain it.
  h.append_lines({f::damage(9)});
  h.append_lines(second);
  ASSERT_TRUE(h.process());

  // encounter_idx counts the finished encounters: 2 after two ends.
  EXPECT_EQ(raid().encounter_idx, 2);
  const auto uploads = h.tasks->args_of<EncounterUpload>("upload_encounter_task");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].session_id, "live-1");
  EXPECT_EQ(uploads[0].encounter_name, "Ulgrax");
  EXPECT_EQ(uploads[0].encounter_idx, 0);
  // An encounter upload holds the header, the two markers and the encounter's own lines. It does
  // not hold the zone line, which sits only in the raid buffer.
  EXPECT_THAT(uploads[0].lines, ElementsAre(f::header(), f::marker_placed(1), f::marker_placed(4),
                                            first[0], first[1], first[2]));
  EXPECT_EQ(uploads[0].app, h.shell);
  EXPECT_EQ(uploads[1].encounter_name, "Bloodbound Horror");
  EXPECT_EQ(uploads[1].encounter_idx, 1);
  // 3 = header plus two markers, followed by all four lines of the second encounter.
  EXPECT_EQ(uploads[1].lines.size(), 3u + second.size());
  EXPECT_EQ(uploads[1].lines.back(), second.back());

  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Encounter started: Ulgrax (Mythic)"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Encounter KILLED: Ulgrax (201000ms)"));
  EXPECT_TRUE(
      logs.contains(spdlog::level::info, kTarget, "Encounter WIPED: Bloodbound Horror (9000ms)"));
  EXPECT_THAT(h.session_event_types(),
              ElementsAre("raid_session_started", "encounter_started", "encounter_ended",
                          "encounter_started", "encounter_ended"));
  EXPECT_EQ(
      without_time(h.events("quillmar-event")[2]).dump(),
      R"({"type":"encounter_ended","encounterName":"Ulgrax","encounterId":2902,"success":true,"durationMs":201000})");
  // Every line went into the raid buffer; the encounter buffer's file is gone.
  EXPECT_EQ(h.buffer_lines(h.watcher.raid_buffer).size(),
            1u + 3u + first.size() + 1u + second.size());
  // Only the raid buffer's file remains. Its name carries the harness clock's start time.
  EXPECT_THAT(h.temp_files(), ElementsAre("quillmar_raid_20250422_201532.log"));
}

// Three encounters, none uploaded. With live analysis off nothing is logged. Without a session id
// a warning is logged. While paused an activity entry names the encounter. encounter_idx still
// advances for each, reaching 3.
TEST_F(InRaidTest, EncountersWithLiveAnalysisOffOrWithoutAnIdAreNotUploaded) {
  testing::LogCapture logs;
  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = false; });
  h.append_lines({f::encounter_start("A"), f::encounter_end("A", true, 1)});
  ASSERT_TRUE(h.process());
  EXPECT_FALSE(logs.any_contains("Encounter upload skipped"));

  h.update_settings([](model::AppSettings& s) { s.live_analysis_enabled = true; });
  h.append_lines({f::encounter_start("B"), f::encounter_end("B", true, 1)});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(logs.contains(spdlog::level::warn, kTarget,
                            "Encounter upload skipped - session_id not yet available"));

  // Paused uploads hold the upload back and say so.
  h.set_session_id("live-1");
  *h.watcher.is_paused->lock() = true;
  h.append_lines({f::encounter_start("C"), f::encounter_end("C", true, 1)});
  ASSERT_TRUE(h.process());
  // The activity entry names the encounter that was held back.
  EXPECT_EQ(h.activity().back(), "info: Uploads paused - C not uploaded");

  EXPECT_THAT(h.tasks->args_of<EncounterUpload>("upload_encounter_task"), IsEmpty());
  EXPECT_EQ(raid().encounter_idx, 3);
}

// An end without a start, a zone line for the same zone and an ENCOUNTER_START with too few fields
// all pass without events. The index and the zone name stay as they were.
TEST_F(InRaidTest, LinesWithoutAnEncounterInProgressChangeNothingElse) {
  const auto before = h.shell->events().size();
  h.append_lines({f::encounter_end("Nobody", true, 5), f::zone(2657, "Nerub-ar Palace", 14),
                  WatcherHarness::line("ENCOUNTER_START,1,2")});
  ASSERT_TRUE(h.process());
  EXPECT_EQ(h.shell->events().size(), before);
  EXPECT_EQ(raid().encounter_idx, 0);
  EXPECT_EQ(raid().zone_name, "Nerub-ar Palace");
  // Each of the three lines was still written: header, zone, two markers and these three make 7.
  EXPECT_EQ(h.buffer_lines(h.watcher.raid_buffer).size(), 7u);
}

// Leaving with an encounter in progress pauses the raid. Its grace period comes from settings, 45
// minutes = 2700000 ms, and it expires at paused_at + 2700000.
TEST_F(InRaidTest, LeavingARaidPausesIt) {
  testing::LogCapture logs;
  h.set_session_id("live-1");
  h.update_settings([](model::AppSettings& s) { s.raid_grace_period_minutes = 45; });
  h.append_lines({f::encounter_start("Ulgrax"), f::open_world()});
  ASSERT_TRUE(h.process());

  const std::int64_t now = WatcherHarness::kStart;
  EXPECT_EQ(h.state(), WatcherState(PausedRaid{.session_id = "live-1",
                                               .zone_name = "Nerub-ar Palace",
                                               .zone_id = 2657,
                                               .encounter_idx = 0,
                                               .paused_at = now,
                                               .grace_period_ms = 45 * kMinute,
                                               .is_dungeon = false,
                                               .serial = 1}));
  EXPECT_TRUE(logs.contains(
      spdlog::level::info, kTarget,
      "Exited raid zone: Nerub-ar Palace -> Dornogal - entering grace period (2700000ms)"));
  EXPECT_EQ(
      without_time(h.events("quillmar-event").back()).dump(),
      R"({"type":"raid_session_paused","sessionId":"live-1","zoneName":"Nerub-ar Palace","gracePeriodMinutes":45,"expiresAtMs":)" +
          std::to_string(now + 45 * kMinute) + "}");
  // The timer task gets the same session values and handles as the paused state. encounter_count
  // is 0 because the encounter never ended.
  const auto timers = h.tasks->args_of<GracePeriodTimer>("grace_period_timer_task");
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].grace_period_ms, 45u * kMinute);
  EXPECT_EQ(timers[0].label, "Raid");
  EXPECT_EQ(timers[0].zone_name, "Nerub-ar Palace");
  EXPECT_EQ(timers[0].session_id, "live-1");
  EXPECT_EQ(timers[0].encounter_count, 0);
  EXPECT_EQ(timers[0].serial, 1u);
  EXPECT_EQ(timers[0].paused_at, now);
  // The encounter buffer still holds its 4 lines: header, two markers and the start line.
  EXPECT_EQ(timers[0].handles.session_state, h.watcher.session_state);
  // The encounter's buffer is left as it was.
  EXPECT_EQ(h.buffer_lines(h.watcher.encounter_buffer).size(), 4u);
}

// A separate harness without backend or settings. The grace period falls back to 30 minutes, and
// the timer is the only task recorded, with no start task.
TEST_F(InRaidTest, WithoutSettingsOrBackendThePauseTakesThirtyMinutesAndStillHasATimer) {
  WatcherHarness bare({.api_client = false, .settings = false});
  bare.append_lines({f::header(), f::raid_zone(), f::open_world()});
  ASSERT_TRUE(bare.process());
  EXPECT_EQ(std::get<PausedRaid>(bare.state()).grace_period_ms, 30 * kMinute);
  EXPECT_THAT(bare.tasks->names(), ElementsAre("grace_period_timer_task"));
}

// Ten minutes after pausing, the raid's zone resumes it. 10 minutes is 600000 ms, the paused
// duration in the log record and the event.
TEST_F(InRaidTest, APausedRaidResumesInTheSameZone) {
  testing::LogCapture logs;
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  h.clock.advance(std::chrono::minutes(10));
  // The open world and untracked instances keep it paused, and are written nowhere.
  h.append_lines({f::zone(2552, "Dornogal", 0), f::zone(1, "Follower Dungeon", 205), f::damage(1),
                  f::encounter_end("Boss", true, 1)});
  ASSERT_TRUE(h.process());
  // The open world, an untracked instance, a damage line and a stray end keep it paused.
  EXPECT_TRUE(std::holds_alternative<PausedRaid>(h.state()));
  const std::string back = f::zone(2657, "Nerub-ar Palace", 16);
  h.append_lines({back});
  ASSERT_TRUE(h.process());

  // The resumed raid carries serial 1 again, so it is the same session and not a new one.
  EXPECT_EQ(raid(), (Raid{.session_id = std::nullopt,
                          .zone_name = "Nerub-ar Palace",
                          .zone_id = 2657,
                          .encounter_idx = 0,
                          .current_encounter = std::nullopt,
                          .is_dungeon = false,
                          .serial = 1}));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Resuming raid session: Nerub-ar Palace (was paused for 600000ms)"));
  EXPECT_EQ(
      without_time(h.events("quillmar-event").back()).dump(),
      R"({"type":"raid_session_resumed","sessionId":"","zoneName":"Nerub-ar Palace","pausedDurationMs":600000})");
  // Lines read while paused are not buffered. Only the leaving line and the returning line join
  // the raid's lines.
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer),
              ElementsAre(f::header(), f::raid_zone(), f::marker_placed(1), f::marker_placed(4),
                          f::open_world(), back));
}

// While paused, an encounter start whose zone field is empty is ignored. One naming the paused
// zone, 2657, resumes the raid and starts the encounter.
TEST_F(InRaidTest, AnEncounterInThePausedInstanceResumesIt) {
  testing::LogCapture logs;
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  const std::string elsewhere = f::encounter_start("Other", 16, "");
  const std::string here = f::encounter_start("Ulgrax", 16, "2657");
  h.append_lines({elsewhere, here});
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Encounter started in different zone (None vs 2657) while paused - "
                            "ignoring"));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Encounter started in same zone while paused - resuming raid session"));
  // The new encounter is current, with group size 20 and h.position() in its last field.
  EXPECT_EQ(raid().current_encounter, (ActiveEncounter{"Ulgrax", 2902, 16, 20, h.position()}));
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started", "raid_session_paused",
                                                   "raid_session_resumed", "encounter_started"));
  // No marker lines on this path.
  EXPECT_THAT(h.buffer_lines(h.watcher.encounter_buffer), ElementsAre(f::header(), here));
  EXPECT_EQ(h.buffer_lines(h.watcher.raid_buffer).back(), here);
}

// With the default period of 30 minutes, the raid is still paused at exactly 30 minutes. At 30
// minutes plus 1 ms the next line ends it, so expiry requires the elapsed time to exceed the
// period.
TEST_F(InRaidTest, TheGracePeriodEndsOneMillisecondAfterItsLength) {
  testing::LogCapture logs;
  h.set_session_id("live-1");
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  h.clock.advance(std::chrono::minutes(30));
  h.append_lines({f::damage(1)});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<PausedRaid>(h.state()));

  h.clock.advance(std::chrono::milliseconds(1));
  const std::string late = f::raid_zone();
  h.append_lines({late});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Grace period expired during line processing - uploading raid"));
  EXPECT_EQ(
      without_time(h.events("quillmar-event").back()).dump(),
      R"({"type":"raid_grace_period_expired","sessionId":"live-1","zoneName":"Nerub-ar Palace"})");
  // The expiry hands the whole raid log to the final-upload task with the session id.
  const auto logs_up = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  ASSERT_EQ(logs_up.size(), 1u);
  EXPECT_EQ(logs_up[0].label, "Raid");
  EXPECT_EQ(logs_up[0].session_id, "live-1");
  // The line that found the period over was dropped: it began nothing.
  EXPECT_EQ(testing::final_log_text(logs_up[0]),
            f::header() + "\n" + f::raid_zone() + "\n" + f::marker_placed(1) + "\n" +
                f::marker_placed(4) + "\n" + f::open_world() + "\n");
  const auto names = h.tasks->names();
  // The raid zone line that came late started no second session, so the start task was recorded
  // only once.
  EXPECT_EQ(std::count(names.begin(), names.end(), "start_raid_live_session_task"), 1);
}

// Entering another instance while paused uploads the paused raid with serial 1, then starts a new
// raid with serial 2 and a fresh buffer.
TEST_F(InRaidTest, AnotherInstanceWhilePausedEndsTheRaidAndEntersIt) {
  testing::LogCapture logs;
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  const std::string other = f::zone(2769, "Liberation of Undermine", 15);
  h.append_lines({other});
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Entered different instance (Liberation of Undermine) while "
                            "Nerub-ar Palace was paused - uploading paused raid"));
  const auto ended = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].zone_name, "Nerub-ar Palace");
  EXPECT_EQ(ended[0].serial, 1u);
  EXPECT_EQ(raid().zone_name, "Liberation of Undermine");
  EXPECT_EQ(raid().serial, 2u);
  EXPECT_THAT(h.buffer_lines(h.watcher.raid_buffer), ElementsAre(f::header(), other));
  // The tasks show the order: start, timer, final upload of the old raid, start of the new one.
  EXPECT_THAT(h.tasks->names(),
              ElementsAre("start_raid_live_session_task", "grace_period_timer_task",
                          "upload_final_raid_log_task", "start_raid_live_session_task"));
  EXPECT_EQ(h.activity().back(), "event: Raid started: Liberation of Undermine");
}

// The paused raid is uploaded first, and only then is the new instance refused for lack of
// advanced logging, leaving the watcher Idle.
TEST_F(InRaidTest, AnotherInstanceWithAdvancedLoggingOffIsRejectedAfterTheUpload) {
  h.append_lines({f::open_world()});
  ASSERT_TRUE(h.process());
  // A switch to a new file without advanced logging turned the flag off.
  *h.watcher.advanced_logging->lock() = false;
  // The file is emptied and the read position is reset, so the next lines are read as the
  // beginning of a new file.
  std::filesystem::resize_file(h.log_path, 0);
  *h.watcher.byte_position->lock() = 0;
  h.append_lines({f::header(false), f::zone(2769, "Liberation of Undermine", 15)});
  ASSERT_TRUE(h.process());
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_EQ(h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task").size(), 1u);
  EXPECT_EQ(h.activity().back(),
            "warn: Raid rejected: Liberation of Undermine - enable advanced combat logging!");
  EXPECT_EQ(h.events("advanced-logging-required").size(), 1u);
}

// A dungeon gets no grace period: leaving it uploads at once and returns the watcher to Idle.
TEST(DungeonSessionTest, LeavingADungeonEndsItAtOnce) {
  testing::LogCapture logs;
  WatcherHarness h;
  h.set_header_lines({f::header()});
  h.append_lines({f::header(), f::dungeon_zone(), f::encounter_start("Avanoxx", 8),
                  f::encounter_end("Avanoxx", true, 1000), f::encounter_start("Anub'zekt", 8),
                  f::encounter_end("Anub'zekt", true, 1000), f::open_world()});
  ASSERT_TRUE(h.process());

  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Exited dungeon zone: Ara-Kara, City of Echoes -> Dornogal - "
                            "uploading immediately"));
  EXPECT_EQ(h.activity().back(), "info: Dungeon ended: Ara-Kara, City of Echoes");
  const auto ended = h.tasks->args_of<FinalRaidLog>("upload_final_raid_log_task");
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].label, "Dungeon");
  EXPECT_EQ(ended[0].zone_name, "Ara-Kara, City of Echoes");
  EXPECT_EQ(ended[0].encounter_count, 2);
  // Six counted lines: the dungeon zone, four encounter lines and the open-world line. The header
  // is left out of the count.
  EXPECT_EQ(ended[0].line_count, 6u);
  // The zone change is the last line of the log; the buffer's file is the task's now.
  const std::string content = testing::final_log_text(ended[0]);
  EXPECT_TRUE(content.ends_with("\n" + f::open_world() + "\n"));
  EXPECT_TRUE(content.starts_with(f::header() + "\n" + f::dungeon_zone() + "\n"));
  // The buffer's file is handed to the task. It is the only temp file left, and the raid buffer no
  // longer has a path.
  ASSERT_TRUE(ended[0].buffer_file);
  EXPECT_THAT(h.temp_files(), ElementsAre(ended[0].buffer_file->filename().string()));
  EXPECT_EQ(h.watcher.raid_buffer->lock()->temp_path, std::nullopt);
}

}  // namespace
}  // namespace quillmar::watcher
