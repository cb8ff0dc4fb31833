#pragma once

#include "support/guarded.h"
#include "watcher/intake_context.h"
#include "watcher/parser.h"
#include "watcher/watcher_state.h"

// Raid and dungeon sessions: the intake's handlers of Idle and Raid. Each runs with the
// session-state lock held (`state`, which holds the variant it is named for) and
// replaces the state in place. A line a handler ignores leaves the state as it was.
namespace quillmar::watcher {

// Idle: a zone entered (the world markers are emptied first), an encounter starting a
// session, a key's start (handed to the Mythic+ half); other lines are ignored.
void handle_idle_line(IntakeCall& call, support::Locked<WatcherState>& state,
                      const EventLine& line);

// Raid: every line goes into the raid buffer first, and while an encounter is in
// progress into the encounter buffer; zone changes to the open world end a dungeon and
// pause a raid; encounters start and end (with live analysis, their upload).
void handle_raid_line(IntakeCall& call, support::Locked<WatcherState>& state,
                      const EventLine& line);

// A raid or dungeon zone of a tracked difficulty is entered while no session runs
// (also right after a paused raid ended for another instance): the advanced-logging
// gate, then the new session with this line first in its raid buffer.
void enter_instance(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line,
                    const ZoneChangeInfo& zone);

}  // namespace quillmar::watcher
