#pragma once

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/watcher_state.h"

// The Mythic+ half of the session state machine: where the intake hands over a key's
// start in every state and every line while a key runs. Each entry runs with the
// session-state lock held (`state`) and may replace the state; a key start while a raid
// is paused ends that raid first (finalize_raid_session, session_end.h) under the same
// hold. Beginning a key takes next_session_serial() for it.
namespace quillmar::watcher {

// A CHALLENGE_MODE_START line while Idle.
void key_start_while_idle(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line);

// A CHALLENGE_MODE_START line while a raid or dungeon runs; the intake has written it
// into the raid buffer already. False when the key does not take over, and the line
// goes on as an ordinary line of the raid.
bool key_start_while_raid(IntakeCall& call, support::Locked<WatcherState>& state,
                          const EventLine& line);

// A CHALLENGE_MODE_START line while a raid is paused (and its grace period has not run
// out).
void key_start_while_paused(IntakeCall& call, support::Locked<WatcherState>& state,
                            const EventLine& line);

// Every event line while a key runs (its new start included). Entering another instance
// ends the key without upload, and the line then goes on as while Idle.
void handle_mythic_plus_line(IntakeCall& call, support::Locked<WatcherState>& state,
                             const EventLine& line);

}  // namespace quillmar::watcher
