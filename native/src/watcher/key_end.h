#pragma once

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/watcher_state.h"

// The end of a running key.
namespace quillmar::watcher {

// A CHALLENGE_MODE_END line while a key runs (`state`, locked by the caller, a
// MythicPlus), already written into the key's buffer. The key ends when the line reports
// it timed (field 1 is "1") or depleted (a total time other than 0 in field 3); any other
// end line, such as the zeroed one the game writes before every key start, leaves the
// key running. At the end the remaining pulls close, the user is told ("Key Complete!"
// under the notification settings), the key's buffer file is handed to its upload (or,
// with automatic upload off or uploads paused, dropped while the live session is
// completed) and the state becomes Idle.
void end_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line);

}  // namespace quillmar::watcher
