#pragma once

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/watcher_state.h"

namespace quillmar::watcher {

// PausedRaid, with the session-state lock held (`state`): any line after the grace
// period ran out ends the raid and is dropped; re-entering the instance (by its zone,
// or by an encounter in it) resumes it; another tracked instance ends it and is
// entered; a key's start is handed to the Mythic+ half. Other lines are written
// nowhere.
void handle_paused_raid_line(IntakeCall& call, support::Locked<WatcherState>& state,
                             const EventLine& line);

}  // namespace quillmar::watcher
