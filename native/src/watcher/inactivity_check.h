#pragma once

#include <stop_token>
#include <string_view>
#include <vector>

#include "platform/process_table.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "watcher/game_processes.h"

// The check that tells the user once when the game runs but its combat log has been
// silent for five minutes, which usually means that combat logging is off.
namespace quillmar::watcher {

inline constexpr std::string_view kInactivityWarningEventName = "log-inactivity-warning";

// What the check of one watch holds: copies of the watcher's handles.
struct InactivityCheckHandles {
  // Cleared by the stop; the check ends at its next tick.
  support::Shared<bool> running;
  // The steady time of the last modification of the current file.
  support::Shared<support::Millis> last_activity;
  // Set by the check when it warns; cleared by the line worker.
  support::Shared<bool> inactivity_warned;
  shell::AppHandle app_handle;  // null: no event and no activity entry
};

// Ticks every 15 s on `clock`, the first tick at once, until the running flag is found
// false or `stop` is requested. Runs as a task; `processes` is asked only once the log
// has been silent for 300 whole seconds and no warning is pending.
void run_inactivity_check(const InactivityCheckHandles& handles, support::Clock& clock,
                          const ProcessSnapshot& processes, std::stop_token stop);

// One of the six names that count as a running game for the check ("Wow.exe",
// "WowClassic.exe", "Wow-64.exe", "Wow", "WowT.exe", "WowB.exe"), ignoring ASCII case.
bool is_checked_game_name(std::string_view name);

}  // namespace quillmar::watcher
