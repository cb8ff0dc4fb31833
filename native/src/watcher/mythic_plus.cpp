#include "watcher/mythic_plus.h"

namespace quillmar::watcher {

// Keys are not followed yet: a key's start leaves the line to the running state, so
// the Mythic+ state is never entered.

void key_start_while_idle(IntakeCall&, support::Locked<WatcherState>&, const EventLine&) {}

bool key_start_while_raid(IntakeCall&, support::Locked<WatcherState>&, const EventLine&) {
  return false;
}

void key_start_while_paused(IntakeCall&, support::Locked<WatcherState>&, const EventLine&) {}

void handle_mythic_plus_line(IntakeCall&, support::Locked<WatcherState>&, const EventLine&) {}

}  // namespace quillmar::watcher
