/*
 * Runs a periodic check that warns the user once when the current combat log has been silent for
 * 300 seconds while a game process runs. The loop calls check_once on each tick. check_once reads
 * the shared last-activity time, stops if a warning is already pending, and only then takes a
 * process snapshot. The warning goes out as an activity entry and, with an app handle, as an event
 * carrying a message and a suggestion.
 */
#include "watcher/inactivity_check.h"

#include <algorithm>
#include <chrono>

#include "support/ascii.h"
#include "support/json.h"
#include "support/logging.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

using namespace std::chrono_literals;

constexpr auto kTick = 15s;
constexpr std::int64_t kSilenceSeconds = 300;

// The check's own list, shorter than the process monitor's.
constexpr std::string_view kCheckedGameNames[] = {"Wow.exe", "WowClassic.exe", "Wow-64.exe",
                                                  "Wow",     "WowT.exe",       "WowB.exe"};

bool game_runs(const ProcessSnapshot& processes) {
  // An empty snapshot function counts as no game running, so no warning is ever given without one.
  if (!processes)
    return false;
  return std::ranges::any_of(processes(), [](const platform::ProcessEntry& process) {
    return std::ranges::any_of(process.names, is_checked_game_name);
  });
}

void check_once(const InactivityCheckHandles& handles, const support::Clock& clock,
                const ProcessSnapshot& processes) {
  const auto since = clock.steady() - *handles.last_activity->lock();
  // duration_cast truncates, so 299.9 s of silence counts as 299 and the check waits for a later
  // tick.
  if (std::chrono::duration_cast<std::chrono::seconds>(since).count() < kSilenceSeconds)
    return;
  if (*handles.inactivity_warned->lock())
    return;
  // The expensive step, taken only once the silence is long enough.
  if (!game_runs(processes))
    return;

  *handles.inactivity_warned->lock() = true;
  emit_activity_log(handles.app_handle,
                    ActivityLogEntry::warn(
                        "No combat log activity - is logging enabled? Type /combatlog in WoW"));
  // The event goes out only with an app handle, and a failure to emit it is ignored.
  if (handles.app_handle) {
    support::json::Json payload;
    payload["message"] = "No combat log activity detected";
    payload["suggestion"] = "Type /combatlog in WoW to enable logging";
    (void)shell::emit_json(*handles.app_handle, kInactivityWarningEventName, payload);
  }
}

}  // namespace

bool is_checked_game_name(std::string_view name) {
  return std::ranges::any_of(kCheckedGameNames, [&](std::string_view game) {
    return support::equal_ignoring_ascii_case(name, game);
  });
}

void run_inactivity_check(const InactivityCheckHandles& handles, support::Clock& clock,
                          const ProcessSnapshot& processes, std::stop_token stop) {
  // Ticks are due at the start and every 15 s after it; a late tick does not move the
  // ones after it.
  auto next_tick = clock.steady();
  for (;;) {
    // The running flag is read at the top of each tick, so a stop that only clears it is seen
    // within one tick.
    if (!*handles.running->lock())
      return;
    check_once(handles, clock, processes);
    // Deadlines advance from the start time, not from when a check ends. With a start at 0 s,
    // ticks are due at 15 s and 30 s; a check at 15 s that runs until 20 s still sleeps only until
    // 30 s.
    next_tick += kTick;
    if (!clock.sleep_until(next_tick, stop))
      return;
  }
}

}  // namespace quillmar::watcher
