#pragma once

#include "app/app_state.h"
#include "watcher/log_watcher.h"

namespace quillmar::app {

// Hands the watcher what it needs from the rest of the program: the clock, the private
// temporary folder for its session buffers, desktop notifications, the session tasks
// (which run on the shared runtime), the folder-change notifications, the runtime for its
// inactivity check and a look at the running processes. Called once at start-up, before
// anything can reach the watcher; `services` outlives it.
void wire_watcher_services(watcher::LogWatcher& watcher, Services& services);

}  // namespace quillmar::app
