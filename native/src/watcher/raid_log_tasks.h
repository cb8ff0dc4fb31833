#pragma once

#include <stop_token>

#include "watcher/session_task_context.h"
#include "watcher/session_tasks.h"

// The bodies of the two tasks that hand an ended raid's or dungeon's log to the
// backend: after the session ended (finalize_raid_session), and when a paused raid's
// grace period ran out. Run on a task of their own (session_task_runner.h).
namespace quillmar::watcher {

// Compresses the session's log (with automatic upload on and more than 99 lines) holding
// no lock, then, holding the ApiClient throughout: uploads the copy, shares the report
// with the chosen guilds, completes the live session and tells the user. The log's file
// and its copy are deleted. Every failure is logged, and shown where the user should
// see it; later steps still run. A log whose copy cannot be made (a full disk) is
// not uploaded and the user is told why, as for a log whose buffer lost lines.
void run_upload_final_raid_log(const FinalRaidLog& log, const SessionTaskContext& context);

// Sleeps for the grace period (ending early, without effect, when `stop` is
// requested), then ends the raid only when the state still holds the very pause it was
// started for: the state becomes Idle and the log is taken under one hold of the
// state lock, then compressed and uploaded as above with the break-timer texts. Without
// an ApiClient the session ends locally and the log's file stays.
void run_grace_period_timer(const GracePeriodTimer& timer, const SessionTaskContext& context,
                            std::stop_token stop);

}  // namespace quillmar::watcher
