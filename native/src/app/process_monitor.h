#pragma once

#include <filesystem>
#include <vector>

#include "platform/process_table.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "support/runtime.h"

namespace quillmar::app {

// The game-process watcher. Lock order: the ProcessMonitor, then the process table,
// then the running flag; the monitoring flag only when no other lock is held.
struct ProcessMonitor {
  // The table is filled once here, from `proc_root`.
  explicit ProcessMonitor(const std::filesystem::path& proc_root = "/proc");

  support::Shared<platform::ProcessTable> process_table;
  // The last pass's answer; only the monitor loop reads and writes it.
  support::Shared<bool> running = support::make_shared_guarded<bool>(false);
  // Set when the loop starts, read after every pass; nothing clears it.
  support::Shared<bool> monitoring = support::make_shared_guarded<bool>(false);

  // Starts the monitor loop as a task and returns at once. Called with the
  // ProcessMonitor locked. The loop ends when the monitoring flag is false or the
  // runtime stops.
  void start_monitoring(shell::AppHandle app, support::Runtime& runtime, support::Clock& clock);
};

// True when a process of the table carries one of the game's executable names (same
// length, equal after folding ASCII A-Z to lower case). Reads the table as it is.
bool scan_for_wow_process(const platform::ProcessTable& table);

// Locks the monitor, then its table, refreshes the table and scans it.
bool refresh_and_scan_for_wow(const support::Shared<ProcessMonitor>& monitor);

// Locks the monitor, then its table, refreshes the table and copies its processes.
std::vector<platform::ProcessEntry> refreshed_processes(
    const support::Shared<ProcessMonitor>& monitor);

}  // namespace quillmar::app
