/*
 * Tests the tasks that open and complete live sessions on the backend. Each task runs
 * synchronously through run_start_raid_live_session, run_start_mplus_live_session or
 * run_complete_live_session against the fixture's fake backend. The watcher state is set
 * beforehand to what the task should find when the answer comes back. A started id is written into
 * the state only if the state is still the same kind of session with the task's serial; otherwise
 * the new live session is completed at once. The tests read the state afterwards, the requests the
 * fake received and the captured log records.
 */
#include "watcher/live_session_tasks.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json.h"
#include "watcher/session_task_fixture.h"

// The live-session tasks run as the runtime runs them, one at a time on the test's
// thread, against the fake backend: the state is set to what it holds when the
// backend's answer arrives.
namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Request entries are the method, a space, then the path; live-1 is the id the start answer
// carries.
constexpr const char* kStart = "POST /api/live-sessions/start";
constexpr const char* kCompleteLive1 = "POST /api/live-sessions/live-1/complete";
// The serial every task is started with; states built with kOwn + 1 are sessions begun after the
// task.
constexpr SessionSerial kOwn = 7;

// The four ways a start can run; run_start maps the three key kinds onto MplusStartKind.
enum class Kind { kRaid, kMplusFromIdle, kMplusAfterRaid, kMplusNext };

// Names the kind for SCOPED_TRACE; the empty string after the switch is reached only for a value
// outside the enum.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::kRaid:
      return "raid";
    case Kind::kMplusFromIdle:
      return "key from idle";
    case Kind::kMplusAfterRaid:
      return "key after a raid";
    case Kind::kMplusNext:
      return "next key";
  }
  return "";
}

class LiveSessionTaskTest : public SessionTaskTest {
 protected:
  // Builds the arguments from the fixture's api client and the harness's shared session state, so
  // the task writes its result where h.state() reads it. Both raid and key starts use kOwn, so
  // each case's state decides whether the id fits.
  void run_start(Kind kind) {
    if (kind == Kind::kRaid) {
      run_start_raid_live_session({.instance_type = "raid",
                                   .zone_name = "Nerub-ar Palace",
                                   .zone_id = 2657,
                                   .serial = kOwn,
                                   .api_client = api,
                                   .session_state = h.watcher.session_state});
      return;
    }
    const MplusLiveSessionStart start{.dungeon_name = "The Stonevault",
                                      .zone_id = 2652,
                                      .serial = kOwn,
                                      .api_client = api,
                                      .session_state = h.watcher.session_state};
    run_start_mplus_live_session(kind == Kind::kMplusFromIdle    ? MplusStartKind::kFromIdle
                                 : kind == Kind::kMplusAfterRaid ? MplusStartKind::kAfterRaid
                                                                 : MplusStartKind::kNext,
                                 start);
  }
};

// The raid, paused and key builders use fixed zones and vary only the serial, so a test can build
// a state that matches the task or one that comes after it.
WatcherState raid(SessionSerial serial) {
  return Raid{.zone_name = "Nerub-ar Palace", .zone_id = 2657, .serial = serial};
}
WatcherState paused(SessionSerial serial) {
  return PausedRaid{.zone_name = "Nerub-ar Palace",
                    .zone_id = 2657,
                    .paused_at = 1,
                    .grace_period_ms = 1800000,
                    .serial = serial};
}
WatcherState key(SessionSerial serial) {
  return MythicPlus{
      .dungeon_name = "The Stonevault", .zone_id = 2652, .key_level = 7, .serial = serial};
}

// Idle has no session_id member, so if constexpr keeps s.session_id from being compiled for it;
// every other state yields its optional id.
std::optional<std::string> session_id_of(const WatcherState& state) {
  return std::visit(
      [](const auto& s) -> std::optional<std::string> {
        if constexpr (std::is_same_v<std::decay_t<decltype(s)>, Idle>)
          return std::nullopt;
        else
          return s.session_id;
      },
      state);
}

// The answers are set once and serve every case, while the log capture and the request log are per
// case. paused(kOwn) shows that the serial alone does not decide, since a raid task's id is not
// stored in a PausedRaid.
TEST_F(LiveSessionTaskTest, TheIdLandsOnlyInTheSessionItWasStartedFor) {
  const struct {
    Kind kind;
    WatcherState state;  // when the answer arrives
    bool stored;         // else the new live session is completed at once
    spdlog::level::level_enum level;
    std::string record;  // the record after the start; a state's text follows a warning
  } cases[] = {
      {Kind::kRaid, raid(kOwn), true, spdlog::level::info, "Live session started: live-1"},
      {Kind::kRaid, raid(kOwn + 1), false, spdlog::level::warn,
       "State changed from Raid before session_id could be set: "},
      {Kind::kRaid, paused(kOwn), false, spdlog::level::warn,
       "State changed from Raid before session_id could be set: "},
      {Kind::kRaid, Idle{}, false, spdlog::level::warn,
       "State changed from Raid before session_id could be set: "},
      {Kind::kRaid, key(kOwn + 1), false, spdlog::level::warn,
       "State changed from Raid before session_id could be set: "},
      {Kind::kMplusFromIdle, key(kOwn), true, spdlog::level::info, "session_id set to: live-1"},
      {Kind::kMplusFromIdle, key(kOwn + 1), false, spdlog::level::warn,
       "State changed from MythicPlus before session_id could be set: "},
      {Kind::kMplusFromIdle, Idle{}, false, spdlog::level::warn,
       "State changed from MythicPlus before session_id could be set: "},
      {Kind::kMplusFromIdle, raid(kOwn + 1), false, spdlog::level::warn,
       "State changed from MythicPlus before session_id could be set: "},
      {Kind::kMplusAfterRaid, key(kOwn), true, spdlog::level::info,
       "M+ live session started: live-1"},
      {Kind::kMplusAfterRaid, key(kOwn + 1), false, spdlog::level::info,
       "M+ live session started: live-1"},
      {Kind::kMplusAfterRaid, Idle{}, false, spdlog::level::info,
       "M+ live session started: live-1"},
      {Kind::kMplusNext, key(kOwn), true, spdlog::level::info, "New M+ session_id set to: live-1"},
      {Kind::kMplusNext, key(kOwn + 1), false, spdlog::level::warn,
       "State changed from MythicPlus before new session_id could be set: "},
      {Kind::kMplusNext, paused(kOwn + 1), false, spdlog::level::warn,
       "State changed from MythicPlus before new session_id could be set: "},
  };
  answer_start("live-1");
  answer_complete("live-1");
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(kind_name(c.kind)) + " answered in " + diagnostic_text(c.state));
    testing::LogCapture case_logs;
    fake.clear_requests();
    // The task runs to its end within run_start, so the state set here is the one it finds when
    // the start answer arrives.
    h.set_state(c.state);
    run_start(c.kind);

    const WatcherState after = h.state();
    if (c.stored) {
      EXPECT_EQ(session_id_of(after), "live-1");
      EXPECT_THAT(request_log(), ElementsAre(kStart));
    } else {
      // When the id is not stored, the state compares equal to what was set, and the orphan is
      // closed by a complete request right after the start.
      EXPECT_EQ(after, c.state);  // the state is left alone
      EXPECT_THAT(request_log(), ElementsAre(kStart, kCompleteLive1));
    }
    // A warning ends with the state's diagnostic text. For example, the raid(kOwn + 1) case
    // expects "State changed from Raid before session_id could be set: " followed by
    // diagnostic_text(raid(8)).
    const std::string record =
        c.level == spdlog::level::warn ? c.record + diagnostic_text(c.state) : c.record;
    EXPECT_TRUE(case_logs.contains(c.level, kWatcherTarget, record)) << case_logs.dump();
    // A key started after a raid says nothing of a state it did not find.
    if (c.kind == Kind::kMplusAfterRaid) {
      // After a raid, the task logs "M+ live session started" in all three of its cases and never
      // warns, even though the id is stored only in key(kOwn).
      for (const auto& r : case_logs.records())
        EXPECT_NE(r.level, spdlog::level::warn) << r.message;
    }
  }
}

// The M+ start sends instanceType mythic_plus with the dungeon's zone, and the raid start sends
// raid with its own zone. The logged steps differ between a first key and the next one.
TEST_F(LiveSessionTaskTest, EachStartSendsItsZoneAndSaysWhatItDoes) {
  answer_start("live-1");
  h.set_state(key(kOwn));
  run_start(Kind::kMplusFromIdle);
  auto body = support::json::Json::parse(fake.requests().at(0).body);
  EXPECT_EQ(body, (support::json::Json{{"instanceType", "mythic_plus"},
                                       {"zoneId", 2652},
                                       {"zoneName", "The Stonevault"}}));
  for (const char* record : {"Starting M+ live session API call...",
                             "API client lock acquired, calling start_live_session...",
                             "M+ live session started: live-1", "session_id set to: live-1"})
    EXPECT_TRUE(logged(spdlog::level::info, record)) << record;

  // key() sets no session id, so this resets the live-1 the first run stored before the next-key
  // start.
  h.set_state(key(kOwn));
  run_start(Kind::kMplusNext);
  for (const char* record :
       {"Starting new M+ live session API call...",
        "API client lock acquired for new M+ session...", "New M+ live session started: live-1"})
    EXPECT_TRUE(logged(spdlog::level::info, record)) << record;

  // Requests are cleared only here, so at(0) below is the raid start's request.
  fake.clear_requests();
  h.set_state(raid(kOwn));
  run_start(Kind::kRaid);
  body = support::json::Json::parse(fake.requests().at(0).body);
  EXPECT_EQ(body,
            (support::json::Json{
                {"instanceType", "raid"}, {"zoneId", 2657}, {"zoneName", "Nerub-ar Palace"}}));
}

// A 503 on start: each kind logs its own prefix before the client's message, sends exactly one
// request and leaves the state as it was.
TEST_F(LiveSessionTaskTest, AFailedStartLeavesTheSessionWithoutAnId) {
  fake.on("POST", "/api/live-sessions/start", testing::Answer::text(503, "down"));
  const struct {
    Kind kind;
    WatcherState state;
    const char* record;
  } cases[] = {
      {Kind::kRaid, raid(kOwn),
       "Failed to start live session: Failed to start live session: HTTP 503 Service Unavailable "
       "- down"},
      {Kind::kMplusFromIdle, key(kOwn),
       "Failed to start M+ live session: Failed to start live session: HTTP 503 Service "
       "Unavailable - down"},
      {Kind::kMplusAfterRaid, key(kOwn),
       "Failed to start M+ live session: Failed to start live session: HTTP 503 Service "
       "Unavailable - down"},
      {Kind::kMplusNext, key(kOwn),
       "Failed to start new M+ live session: Failed to start live session: HTTP 503 Service "
       "Unavailable - down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(kind_name(c.kind));
    fake.clear_requests();
    h.set_state(c.state);
    run_start(c.kind);
    EXPECT_EQ(h.state(), c.state);
    EXPECT_THAT(request_log(), ElementsAre(kStart));  // no retry
    EXPECT_TRUE(logged(spdlog::level::err, c.record)) << logs.dump();
  }
}

// With the state Idle, neither start finds its session, so each one tries to complete the new id.
// The 500 there only produces a warning, and the state stays Idle.
TEST_F(LiveSessionTaskTest, AnOrphanThatCannotBeCompletedIsOnlyLogged) {
  answer_start("live-1");
  fake.on("POST", "/api/live-sessions/live-1/complete", testing::Answer::text(500, "no"));
  h.set_state(Idle{});
  run_start(Kind::kRaid);
  EXPECT_TRUE(logged(spdlog::level::warn,
                     "Failed to cancel orphaned raid session: Failed to complete live session: "
                     "HTTP 500 Internal Server Error - no"));
  run_start(Kind::kMplusFromIdle);
  EXPECT_TRUE(logged(spdlog::level::warn,
                     "Failed to cancel orphaned M+ session: Failed to complete live session: "
                     "HTTP 500 Internal Server Error - no"));
  EXPECT_EQ(h.state(), WatcherState(Idle{}));
}

// A missing id sends nothing and warns nothing. An id is posted to its own complete path, and a
// 500 there yields a warning whose prefix depends on the kind, placed before the client's message.
TEST_F(LiveSessionTaskTest, CompletionsSendTheIdOrNothing) {
  answer_complete("live-1");
  fake.on("POST", "/api/live-sessions/broken/complete", testing::Answer::text(500, "no"));
  const struct {
    CompletionKind kind;
    std::optional<std::string> id;
    std::vector<std::string> requests;
    const char* warning;  // nullptr: none
  } cases[] = {
      {CompletionKind::kMplusSession, std::nullopt, {}, nullptr},
      {CompletionKind::kMplusSession, "live-1", {kCompleteLive1}, nullptr},
      {CompletionKind::kMplusSession,
       "broken",
       {"POST /api/live-sessions/broken/complete"},
       "Failed to complete M+ session: "},
      {CompletionKind::kPreviousSession,
       "broken",
       {"POST /api/live-sessions/broken/complete"},
       "Failed to complete previous M+ session: "},
      {CompletionKind::kRaidSession, "live-1", {kCompleteLive1}, nullptr},
      {CompletionKind::kRaidSession,
       "broken",
       {"POST /api/live-sessions/broken/complete"},
       "Failed to cancel raid session: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id.value_or("no id"));
    testing::LogCapture case_logs;
    fake.clear_requests();
    // The call is given only the id and the api client, not the session state.
    run_complete_live_session(c.kind, {.session_id = c.id, .api_client = api});
    EXPECT_EQ(request_log(), c.requests);
    bool warned = false;
    // warned records whether any warning at all was logged, for the cases that must log none.
    for (const auto& r : case_logs.records())
      warned = warned || r.level == spdlog::level::warn;
    if (c.warning) {
      EXPECT_TRUE(case_logs.contains(spdlog::level::warn, kWatcherTarget,
                                     std::string(c.warning) +
                                         "Failed to complete live session: HTTP 500 Internal "
                                         "Server Error - no"))
          << case_logs.dump();
    } else {
      EXPECT_FALSE(warned) << case_logs.dump();
    }
  }
  // Nothing touched the state.
  EXPECT_EQ(h.state(), WatcherState(Idle{}));
}

}  // namespace
}  // namespace quillmar::watcher
