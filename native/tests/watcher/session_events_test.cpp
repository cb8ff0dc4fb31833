/*
 * Checks the JSON form and the delivery of client events and activity-log entries. A ClientEvent
 * is built from a clock and one ClientEventKind, and it reads its timestamp from the clock at
 * construction. to_json followed by support::json::write must give the exact golden text for each
 * kind. emit_client_event sends an event to a shell as quillmar-event and returns the error of a
 * failed emit. emit_activity_log does nothing without an app handle and drops failed emits.
 */
#include "watcher/session_events.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/clock.h"
#include "support/json.h"
#include "testing/recording_shell.h"

namespace quillmar::watcher {
namespace {

// A fixed clock reading in milliseconds; every golden row expects exactly this value as
// timestampMs.
constexpr std::int64_t kNow = 1'781'000'000'000;

// Pairs one event kind with the exact JSON text it must serialize to.
struct GoldenRow {
  ClientEventKind kind;
  std::string json;
};

TEST(ClientEventTest, GoldenJsonPerKind) {
  support::ManualClock clock(kNow);
  // The keys are camelCase, in the order type, timestampMs, then the kind's fields in constructor
  // order. An empty sessionId stays an empty string, and a missing finalReportId is written as
  // null. expiresAtMs is written as passed: kNow plus 7,200,000 ms, which is 120 minutes, gives
  // 1781007200000.
  const GoldenRow rows[] = {
      {ChallengeModeStarted{"Ara-Kara, City of Echoes", 2660, 12},
       R"({"type":"challenge_mode_started","timestampMs":1781000000000,)"
       R"("dungeonName":"Ara-Kara, City of Echoes","zoneId":2660,"keyLevel":12})"},
      {ChallengeModeUploaded{"Black Rook Hold", 10, "rep-123"},
       R"({"type":"challenge_mode_uploaded","timestampMs":1781000000000,)"
       R"("dungeonName":"Black Rook Hold","keyLevel":10,"s3Key":"rep-123"})"},
      {ChallengeModeEnded{"Black Rook Hold", 10, true},
       R"({"type":"challenge_mode_ended","timestampMs":1781000000000,)"
       R"("dungeonName":"Black Rook Hold","keyLevel":10,"success":true})"},
      {RaidSessionStarted{"", "Nerub-ar Palace", 2657, false},
       R"({"type":"raid_session_started","timestampMs":1781000000000,)"
       R"("sessionId":"","zoneName":"Nerub-ar Palace","zoneId":2657,"isDungeon":false})"},
      {EncounterStarted{"Ulgrax the Devourer", 2902, "Heroic", 20},
       R"({"type":"encounter_started","timestampMs":1781000000000,)"
       R"("encounterName":"Ulgrax the Devourer","encounterId":2902,"difficulty":"Heroic",)"
       R"("groupSize":20})"},
      {EncounterEnded{"Ulgrax the Devourer", 2902, false, 322612},
       R"({"type":"encounter_ended","timestampMs":1781000000000,)"
       R"("encounterName":"Ulgrax the Devourer","encounterId":2902,"success":false,)"
       R"("durationMs":322612})"},
      {EncounterUploaded{0, "Ulgrax the Devourer", "encounters/s-1/0.log.gz"},
       R"({"type":"encounter_uploaded","timestampMs":1781000000000,"encounterIdx":0,)"
       R"("encounterName":"Ulgrax the Devourer","s3Key":"encounters/s-1/0.log.gz"})"},
      {RaidSessionEnded{"s-1", std::nullopt, 3},
       R"({"type":"raid_session_ended","timestampMs":1781000000000,"sessionId":"s-1",)"
       R"("finalReportId":null,"encounterCount":3})"},
      {RaidSessionEnded{"s-1", "r-9", 0},
       R"({"type":"raid_session_ended","timestampMs":1781000000000,"sessionId":"s-1",)"
       R"("finalReportId":"r-9","encounterCount":0})"},
      {RaidSessionPaused{"s-1", "Nerub-ar Palace", 120, kNow + 7'200'000},
       R"({"type":"raid_session_paused","timestampMs":1781000000000,"sessionId":"s-1",)"
       R"("zoneName":"Nerub-ar Palace","gracePeriodMinutes":120,"expiresAtMs":1781007200000})"},
      {RaidSessionResumed{"", "Nerub-ar Palace", 65000},
       R"({"type":"raid_session_resumed","timestampMs":1781000000000,"sessionId":"",)"
       R"("zoneName":"Nerub-ar Palace","pausedDurationMs":65000})"},
      {RaidGracePeriodExpired{"s-1", "Nerub-ar Palace"},
       R"({"type":"raid_grace_period_expired","timestampMs":1781000000000,"sessionId":"s-1",)"
       R"("zoneName":"Nerub-ar Palace"})"},
      {PullEnded{3, 5, 41250},
       R"({"type":"pull_ended","timestampMs":1781000000000,"pullIndex":3,"enemyCount":5,)"
       R"("durationMs":41250})"},
      {PullUploaded{3, 4, "pulls/3.gz"},
       R"({"type":"pull_uploaded","timestampMs":1781000000000,"pullIndex":3,)"
       R"("encounterIdx":4,"s3Key":"pulls/3.gz"})"},
      {Error{"Upload failed: Log too short (12 lines), skipping upload"},
       R"({"type":"error","timestampMs":1781000000000,)"
       R"("message":"Upload failed: Log too short (12 lines), skipping upload"})"},
  };
  // All rows share one clock that never moves, which is why every golden string has the same
  // timestampMs.
  for (const auto& row : rows) {
    const ClientEvent event(clock, row.kind);
    EXPECT_EQ(support::json::write(to_json(event)), row.json);
  }
}

// The clock is read when the event is built and not when it is serialized, so moving the clock by
// 1234 ms changes only the second event.
TEST(ClientEventTest, TimeIsTheWallClockWhenBuilt) {
  support::ManualClock clock(kNow);
  const ClientEvent first(clock, PullEnded{1, 1, 1});
  clock.set_utc_ms(kNow + 1234);
  const ClientEvent second(clock, PullEnded{1, 1, 1});
  EXPECT_EQ(first.timestamp_ms, kNow);
  EXPECT_EQ(second.timestamp_ms, kNow + 1234);
  // client_event_type gives the same string that appears as the type field in the JSON.
  EXPECT_EQ(client_event_type(second), "pull_ended");
}

TEST(ClientEventTest, EmittedToEveryWindowWithNamesUnchanged) {
  support::ManualClock clock(kNow);
  testing::RecordingShell shell;
  // The quote, backslash and newline must survive escaping: the strict parse below must return
  // exactly this string.
  const std::string name = "The \"Great\" \\ Boss\n";
  ASSERT_TRUE(emit_client_event(shell, ClientEvent(clock, EncounterEnded{name, 7, true, 1})));
  const auto events = shell.events();
  ASSERT_EQ(events.size(), 1u);
  // All client events go out under one event name, and the kind travels inside the payload's type
  // field.
  EXPECT_EQ(events[0].event, "quillmar-event");
  const auto parsed = support::json::parse_strict(events[0].payload);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["encounterName"], name);

  // The recording shell is told to fail emit with this message, and the returned error must carry
  // that message.
  shell.fail("emit", "window gone");
  const auto failed = emit_client_event(shell, ClientEvent(clock, Error{"x"}));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "window gone");
}

// Each level constructor maps to its own level string, and the JSON holds only level and message.
TEST(ActivityLogTest, LevelsAndJson) {
  const struct {
    ActivityLogEntry entry;
    std::string json;
  } rows[] = {
      {ActivityLogEntry::info("Watching: WoWCombatLog.txt"),
       R"({"level":"info","message":"Watching: WoWCombatLog.txt"})"},
      {ActivityLogEntry::warn("M+ rejected: X - enable advanced combat logging!"),
       R"({"level":"warn","message":"M+ rejected: X - enable advanced combat logging!"})"},
      {ActivityLogEntry::error("Upload failed: boom"),
       R"({"level":"error","message":"Upload failed: boom"})"},
      {ActivityLogEntry::success("Advanced combat logging enabled"),
       R"({"level":"success","message":"Advanced combat logging enabled"})"},
      {ActivityLogEntry::event("M+ started: Black Rook Hold +10"),
       R"({"level":"event","message":"M+ started: Black Rook Hold +10"})"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(support::json::write(to_json(row.entry)), row.json);
}

TEST(ActivityLogTest, EmittedOnlyWithAHandleAndFailuresDropped) {
  // Before the setup hook stores the handle, entries are lost without error.
  emit_activity_log(nullptr, ActivityLogEntry::info("lost"));

  // The recording shell is converted to the AppHandle that emit_activity_log takes.
  auto shell = std::make_shared<testing::RecordingShell>();
  const shell::AppHandle app = shell;
  emit_activity_log(app, ActivityLogEntry::success("Combat log activity detected"));
  // After emit starts failing, the warn entry is dropped without error, so only the success entry
  // is recorded.
  shell->fail("emit", "no listener");
  emit_activity_log(app, ActivityLogEntry::warn("dropped"));
  const auto events = shell->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "activity-log");
  EXPECT_EQ(events[0].payload, R"({"level":"success","message":"Combat log activity detected"})");
}

}  // namespace
}  // namespace quillmar::watcher
