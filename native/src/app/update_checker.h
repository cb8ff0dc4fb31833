#pragma once

#include <stop_token>

#include "app/app_state.h"
#include "app/process_monitor.h"
#include "app/updater.h"
#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::app {

// The updater as the program is configured: endpoint and key from the addresses.
UpdaterConfig updater_config(const Addresses& addresses);

// Emits `update-available` {body, currentVersion, newVersion}; a failure is ignored.
void emit_update_available(shell::Shell& shell, const Update& update);

// The periodic check: 10 s after start, then an hour after each pass, skipped while the
// game runs. A found update is announced, the update window opened, and the task ends.
// Also ends when `stop` is requested.
void run_update_checker(const shell::AppHandle& app,
                        const support::Shared<ProcessMonitor>& process_monitor, Services& services,
                        std::stop_token stop);

}  // namespace quillmar::app
