#pragma once

#include <optional>

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/session_tasks.h"
#include "watcher/watcher_state.h"

// Ending a raid or dungeon session with an upload of its whole log: a dungeon left, a
// paused raid's grace period run out (seen by the intake or by the timer), another
// instance entered or a key started while a raid was paused, and the end command.
//
// Every ending is decided under the caller's hold of the session-state lock: the state
// is set to Idle and the raid buffer's file is moved aside under the same hold. So the
// line worker, the grace-period timer and the end command can never end one session
// twice, and a new session cannot begin (and reuse the buffer) before the ended one's
// log has been taken. The log is compressed afterwards by its upload task, holding no
// lock: a long raid's compression never holds up the status, the commands or the lines.
namespace quillmar::watcher {

// When `state` (locked by the caller) holds a Raid or a PausedRaid: sets it to Idle,
// then takes the raid buffer's line count, header lines and file (moved aside under a
// name of its own, so that the next session's buffer cannot touch it; the buffer is
// left empty) and the settings snapshot (defaults without a settings handle: automatic
// upload on, private, no guilds, no notifications). While uploads are paused the
// snapshot has automatic upload off and the user is told ("Uploads paused - Raid log not
// uploaded"). Any other state: nullopt, nothing done.
std::optional<FinalRaidLog> take_final_raid_log(support::Locked<WatcherState>& state,
                                                const IntakeHandles& handles);

// take_final_raid_log, then hands the log to upload_final_raid_log_task when an
// ApiClient handle (and the task runner) is present; without one the session ends
// locally and the log's file stays in the temporary folder. The encounter buffer is
// left alone. Does nothing outside a raid or dungeon session.
void finalize_raid_session(support::Locked<WatcherState>& state, const IntakeHandles& handles);

}  // namespace quillmar::watcher
