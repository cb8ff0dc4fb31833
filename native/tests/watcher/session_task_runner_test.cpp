/*
 * Checks RuntimeSessionTasks, which hands session work to a support::Runtime, in two ways. First,
 * every spawning member must return while the caller still holds the session-state lock. Second, a
 * grace-period timer that is asleep on the manual clock must be dropped when the runtime shuts
 * down. The work the members spawn is then checked through the fake backend's request counts and
 * the watcher's state.
 */
#include "watcher/session_task_runner.h"

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/runtime.h"
#include "testing/wait_for.h"
#include "watcher/session_task_fixture.h"

namespace quillmar::watcher {
namespace {

using ::testing::ElementsAre;
using testing::wait_for;

// Adds a real runtime to the session-task world. RuntimeSessionTasks submits the spawned work to
// it and runs that work against the fixture's context.
class SessionTaskRunnerTest : public SessionTaskTest {
 protected:
  // Shutting down in the destructor body stops the spawned tasks before the members are destroyed.
  // Without it, a task could still be using the fake backend or the harness while they are torn
  // down.
  ~SessionTaskRunnerTest() override { runtime.shutdown(); }

  support::Runtime runtime;
  // Declared after runtime so that the runtime already exists when tasks is constructed from it.
  RuntimeSessionTasks tasks{runtime, context};
};

// The spawners call in while they hold the session-state lock.
TEST_F(SessionTaskRunnerTest, EveryMemberReturnsWhileTheStateIsLocked) {
  // One start answer serves every start call, so the raid and all three M+ starts each get session
  // live-1. The two completion answers cover live-1 and the stale "old" session.
  answer_start("live-1");
  answer_complete("live-1");
  answer_complete("old");
  {
    // The lock is held across every call below. If any member waited for this lock, the block
    // would never finish.
    auto state = h.watcher.session_state->lock();
    *state = Raid{.zone_name = "Nerub-ar Palace", .zone_id = 2657, .serial = 1};
    tasks.start_raid_live_session_task({.instance_type = "raid",
                                        .zone_name = "Nerub-ar Palace",
                                        .zone_id = 2657,
                                        .serial = 1,
                                        .api_client = api,
                                        .session_state = h.watcher.session_state});
    // Calls through pointers to SessionTasks members, so each M+ start is reached through the base
    // type's interface.
    for (auto member : {&SessionTasks::start_mplus_live_session_task,
                        &SessionTasks::start_mplus_live_session_after_raid_task,
                        &SessionTasks::start_next_mplus_live_session_task}) {
      (tasks.*member)({.dungeon_name = "The Stonevault",
                       .zone_id = 2652,
                       .serial = 2,
                       .api_client = api,
                       .session_state = h.watcher.session_state});
    }
    // Completions of the stale session each post to /old/complete, three requests in all.
    for (auto member :
         {&SessionTasks::complete_raid_session_task, &SessionTasks::complete_previous_session_task,
          &SessionTasks::complete_mplus_session_task})
      (tasks.*member)({.session_id = "old", .api_client = api});
    tasks.grace_period_timer_task({.handles = h.watcher.intake_handles(),
                                   .grace_period_ms = 60'000,
                                   .label = "Raid",
                                   .zone_name = "Nerub-ar Palace",
                                   .serial = 1});
    tasks.upload_final_raid_log_task({.app = h.shell,
                                      .label = "Raid",
                                      .zone_name = "Nerub-ar Palace",
                                      .api_client = api,
                                      .auto_upload = false});
  }
  // One start, three starts that found no key (each completing its orphan), three
  // completions, and a raid log without an id that sends nothing.
  ASSERT_TRUE(fake.wait_for_requests(10)) << logs.dump();
  // The raid start can write its session id into the state only after the lock above is released.
  ASSERT_TRUE(wait_for([&] { return std::get<Raid>(h.state()).session_id == "live-1"; }));
  // 4 = the raid start plus the three M+ starts. Together with the 3 and 3 completions below, this
  // makes the 10 requests waited for above.
  EXPECT_EQ(fake.requests_to("POST", "/api/live-sessions/start").size(), 4u);
  EXPECT_EQ(fake.requests_to("POST", "/api/live-sessions/live-1/complete").size(), 3u);
  EXPECT_EQ(fake.requests_to("POST", "/api/live-sessions/old/complete").size(), 3u);
}

TEST_F(SessionTaskRunnerTest, AWaitingGraceTimerEndsWithTheRuntime) {
  // A raid paused just now with a 1'800'000 ms (30 minute) grace period, so the timer has the
  // whole period still to wait.
  const PausedRaid paused{.zone_name = "Nerub-ar Palace",
                          .zone_id = 2657,
                          .paused_at = h.clock.now_utc_ms(),
                          .grace_period_ms = 1'800'000,
                          .serial = 3};
  h.set_state(paused);
  tasks.grace_period_timer_task({.handles = h.watcher.intake_handles(),
                                 .grace_period_ms = 1'800'000,
                                 .label = "Raid",
                                 .zone_name = "Nerub-ar Palace",
                                 .serial = 3,
                                 .paused_at = paused.paused_at});
  // Waits until the timer is actually sleeping on the manual clock, so that the shutdown cancels a
  // waiting task and not one that has not started yet.
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  runtime.shutdown();
  // The state is unchanged because the grace period never ran out. A sleeper count of 0 shows the
  // sleep itself was dropped.
  EXPECT_EQ(h.state(), WatcherState(paused));
  EXPECT_EQ(h.clock.sleeper_count(), 0u);
}

}  // namespace
}  // namespace quillmar::watcher
