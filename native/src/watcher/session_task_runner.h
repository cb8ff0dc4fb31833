#pragma once

#include "support/runtime.h"
#include "watcher/session_task_context.h"
#include "watcher/session_tasks.h"

namespace quillmar::watcher {

// The session tasks of the program: each member spawns its task on the shared runtime
// and returns at once, so a spawner holding the session-state lock never waits. A task
// locks the ApiClient before the session state, takes the state only briefly, and
// never holds it across a network call. The runtime outlives the runner and its tasks;
// the grace-period timer ends early, doing nothing, when the runtime shuts down.
class RuntimeSessionTasks final : public SessionTasks {
 public:
  RuntimeSessionTasks(support::Runtime& runtime, SessionTaskContext context)
      : runtime_(runtime), context_(std::move(context)) {}

  void start_raid_live_session_task(RaidLiveSessionStart start) override;
  void start_mplus_live_session_task(MplusLiveSessionStart start) override;
  void start_mplus_live_session_after_raid_task(MplusLiveSessionStart start) override;
  void start_next_mplus_live_session_task(MplusLiveSessionStart start) override;
  void complete_raid_session_task(LiveSessionCompletion completion) override;
  void complete_previous_session_task(LiveSessionCompletion completion) override;
  void complete_mplus_session_task(LiveSessionCompletion completion) override;
  void upload_encounter_task(EncounterUpload upload) override;
  void upload_mplus_boss_encounter_task(EncounterUpload upload) override;
  void grace_period_timer_task(GracePeriodTimer timer) override;
  void upload_final_raid_log_task(FinalRaidLog log) override;
  void upload_mplus_log_task(MplusLogUpload upload) override;

 private:
  support::Runtime& runtime_;
  SessionTaskContext context_;
};

}  // namespace quillmar::watcher
