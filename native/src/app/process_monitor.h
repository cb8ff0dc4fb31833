#pragma once

#include "support/guarded.h"

namespace quillmar::app {

// The game-process watcher. Lock order: the ProcessMonitor, then the process table,
// then the running flag; the monitoring flag only when no other lock is held.
struct ProcessMonitor {
  support::Shared<bool> running = support::make_shared_guarded<bool>(false);
  support::Shared<bool> monitoring = support::make_shared_guarded<bool>(false);
};

}  // namespace quillmar::app
