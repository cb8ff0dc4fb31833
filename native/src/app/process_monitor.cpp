#include "app/process_monitor.h"

#include <chrono>
#include <string_view>

#include "app/windows.h"
#include "support/logging.h"
#include "watcher/game_processes.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;

constexpr auto kPassInterval = 5s;

// One pass: refresh, scan, and on a change tell the pages and move the overlay. The
// window actions wait for the main thread, so the table is released before them:
// `is_wow_running` and the automatic start never wait for a busy main loop.
void monitor_pass(shell::Shell& shell, const support::Shared<platform::ProcessTable>& table,
                  const support::Shared<bool>& running) {
  bool now_running = false;
  {
    auto processes = table->lock();
    processes->refresh();
    now_running = scan_for_wow_process(*processes);
  }
  const bool was_running = *running->lock();
  if (now_running == was_running)
    return;

  support::logger(support::targets::kProcessMonitor)
      ->info("WoW process state changed: running={}", now_running);
  *running->lock() = now_running;
  const auto log = support::logger(support::targets::kLib);
  if (now_running) {
    log->info("WoW started - emitting event");
    (void)shell.emit("wow-started", "null");
    show_and_focus_overlay(shell);
  } else {
    log->info("WoW stopped - hiding overlay");
    (void)shell.emit("wow-stopped", "null");
    if (shell.has_window(kOverlayLabel))
      (void)shell.hide_window(kOverlayLabel);
  }
}

void run_process_monitor(shell::AppHandle app, support::Shared<platform::ProcessTable> table,
                         support::Shared<bool> running, support::Shared<bool> monitoring,
                         support::Clock& clock, std::stop_token stop) {
  *monitoring->lock() = true;
  // Ticks are due at start, start + 5 s, ...; a pass waits for the next tick, so the
  // second pass follows the first at once, and missed ticks come at once.
  auto next_tick = clock.steady();
  for (;;) {
    monitor_pass(*app, table, running);
    if (!*monitoring->lock())
      return;
    if (!clock.sleep_until(next_tick, stop))
      return;
    next_tick += kPassInterval;
  }
}

}  // namespace

ProcessMonitor::ProcessMonitor(const std::filesystem::path& proc_root)
    : process_table(support::make_shared_guarded<platform::ProcessTable>(proc_root)) {}

void ProcessMonitor::start_monitoring(shell::AppHandle app, support::Runtime& runtime,
                                      support::Clock& clock) {
  runtime.spawn("process_monitor", [app = std::move(app), table = process_table, running = running,
                                    monitoring = monitoring, &clock](std::stop_token stop) {
    run_process_monitor(app, table, running, monitoring, clock, stop);
  });
}

bool scan_for_wow_process(const platform::ProcessTable& table) {
  for (const auto& process : table.processes()) {
    for (const auto& name : process.names) {
      if (watcher::is_game_executable(name)) {
        support::logger(support::targets::kProcessMonitor)->debug("Found WoW process: {}", name);
        return true;
      }
    }
  }
  return false;
}

bool refresh_and_scan_for_wow(const support::Shared<ProcessMonitor>& monitor) {
  auto locked = monitor->lock();
  auto table = locked->process_table->lock();
  table->refresh();
  return scan_for_wow_process(*table);
}

std::vector<platform::ProcessEntry> refreshed_processes(
    const support::Shared<ProcessMonitor>& monitor) {
  auto locked = monitor->lock();
  auto table = locked->process_table->lock();
  table->refresh();
  return table->processes();
}

}  // namespace quillmar::app
