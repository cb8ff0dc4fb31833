/*
 * Implements each SessionTasks member by moving its argument into a lambda that owns it and
 * spawning that lambda on the runtime under a task name. The member then returns. Starts share
 * run_start_mplus_live_session and completions share run_complete_live_session, each selected by a
 * kind enum naming the calling member. Encounter uploads likewise share run_upload_encounter. The
 * upload and timer lambdas also capture their own copy of context_, so no task reads the runner's
 * members after spawning.
 */
#include "watcher/session_task_runner.h"

#include "watcher/encounter_tasks.h"
#include "watcher/live_session_tasks.h"
#include "watcher/mplus_log_task.h"
#include "watcher/raid_log_tasks.h"

namespace quillmar::watcher {

// The live-session start and completion lambdas capture no context; they use only their argument.
void RuntimeSessionTasks::start_raid_live_session_task(RaidLiveSessionStart start) {
  runtime_.spawn("start_raid_live_session",
                 [start = std::move(start)] { run_start_raid_live_session(start); });
}

void RuntimeSessionTasks::start_mplus_live_session_task(MplusLiveSessionStart start) {
  runtime_.spawn("start_mplus_live_session", [start = std::move(start)] {
    // kFromIdle, kAfterRaid and kNext match the three start members, letting one runner function
    // handle all three cases.
    run_start_mplus_live_session(MplusStartKind::kFromIdle, start);
  });
}

void RuntimeSessionTasks::start_mplus_live_session_after_raid_task(MplusLiveSessionStart start) {
  runtime_.spawn("start_mplus_live_session_after_raid", [start = std::move(start)] {
    run_start_mplus_live_session(MplusStartKind::kAfterRaid, start);
  });
}

void RuntimeSessionTasks::start_next_mplus_live_session_task(MplusLiveSessionStart start) {
  runtime_.spawn("start_next_mplus_live_session", [start = std::move(start)] {
    run_start_mplus_live_session(MplusStartKind::kNext, start);
  });
}

void RuntimeSessionTasks::complete_raid_session_task(LiveSessionCompletion completion) {
  runtime_.spawn("complete_raid_session", [completion = std::move(completion)] {
    run_complete_live_session(CompletionKind::kRaidSession, completion);
  });
}

void RuntimeSessionTasks::complete_previous_session_task(LiveSessionCompletion completion) {
  runtime_.spawn("complete_previous_session", [completion = std::move(completion)] {
    run_complete_live_session(CompletionKind::kPreviousSession, completion);
  });
}

void RuntimeSessionTasks::complete_mplus_session_task(LiveSessionCompletion completion) {
  runtime_.spawn("complete_mplus_session", [completion = std::move(completion)] {
    run_complete_live_session(CompletionKind::kMplusSession, completion);
  });
}

void RuntimeSessionTasks::upload_encounter_task(EncounterUpload upload) {
  runtime_.spawn("upload_encounter", [context = context_, upload = std::move(upload)] {
    // EncounterKind marks a raid encounter, while the member below passes kMplusBoss for a key's
    // boss pull.
    run_upload_encounter(EncounterKind::kRaid, upload, context);
  });
}

void RuntimeSessionTasks::upload_mplus_boss_encounter_task(EncounterUpload upload) {
  runtime_.spawn("upload_mplus_boss_encounter", [context = context_, upload = std::move(upload)] {
    run_upload_encounter(EncounterKind::kMplusBoss, upload, context);
  });
}

void RuntimeSessionTasks::grace_period_timer_task(GracePeriodTimer timer) {
  // The only lambda here that takes a std::stop_token. The runtime supplies it, and it is
  // forwarded so the timer can see shutdown.
  runtime_.spawn("grace_period_timer",
                 [context = context_, timer = std::move(timer)](std::stop_token stop) {
                   run_grace_period_timer(timer, context, std::move(stop));
                 });
}

void RuntimeSessionTasks::upload_final_raid_log_task(FinalRaidLog log) {
  // The moved log carries the buffer file's path, so this task alone is responsible for
  // compressing and deleting it.
  runtime_.spawn("upload_final_raid_log", [context = context_, log = std::move(log)] {
    run_upload_final_raid_log(log, context);
  });
}

void RuntimeSessionTasks::upload_mplus_log_task(MplusLogUpload upload) {
  runtime_.spawn("upload_mplus_log", [context = context_, upload = std::move(upload)] {
    run_upload_mplus_log(upload, context);
  });
}

}  // namespace quillmar::watcher
