#include "watcher/log_watcher_start.h"

#include <cerrno>
#include <exception>
#include <functional>
#include <future>
#include <stop_token>
#include <system_error>
#include <thread>

#include <sys/stat.h>

#include "support/files.h"
#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/file_switch_worker.h"
#include "watcher/inactivity_check.h"
#include "watcher/line_worker.h"
#include "watcher/log_header.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;

constexpr int kHeaderScanLines = 100;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

std::string file_name_text(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name.empty() || !support::is_valid_utf8(name))
    return "unknown";
  return name;
}

// What the file says about itself before the watch begins.
struct ExistingLog {
  std::uint64_t length = 0;
  LogHeader header;
  WorldMarkers markers;
  WowFlavor flavor = WowFlavor::kRetail;
};

support::Result<ExistingLog> read_existing_log(const fs::path& path) {
  ExistingLog existing;
  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return support::fail(support::errno_text(errno));
  existing.length = static_cast<std::uint64_t>(info.st_size);

  auto header = read_log_header(path, kHeaderScanLines);
  if (!header)
    return std::unexpected(std::move(header.error()));
  existing.header = std::move(*header);
  if (!existing.header.lines.empty()) {
    log()->info("Found COMBAT_LOG_VERSION header");
    if (existing.header.advanced_logging)
      log()->info("Advanced logging is ENABLED");
  }

  auto markers = scan_world_markers(path, existing.length);
  if (!markers)
    return std::unexpected(std::move(markers.error()));
  existing.markers = std::move(*markers);
  if (!existing.markers.empty())
    log()->info("Found {} active world markers in existing log", existing.markers.size());

  existing.flavor = detect_flavor(path);
  log()->info("Detected WoW flavor: {}", log_form(existing.flavor));
  return existing;
}

void store(LogWatcher& watcher, const fs::path& path, ExistingLog existing) {
  *watcher.advanced_logging->lock() = existing.header.advanced_logging;
  for (const auto* buffer :
       {&watcher.mplus_buffer, &watcher.encounter_buffer, &watcher.raid_buffer})
    (*buffer)->lock()->header_lines = existing.header.lines;
  *watcher.world_markers->lock() = std::move(existing.markers);
  *watcher.current_flavor->lock() = existing.flavor;
  watcher.log_path = path;
  *watcher.current_path->lock() = path;
  *watcher.byte_position->lock() = existing.length;
  // A log the game has just made may not hold its header yet: the first one written
  // becomes the header, as after a switch.
  *watcher.awaited_header->lock() =
      existing.header.lines.empty()
          ? std::optional(AwaitedHeader{path, AwaitedHeader::Buffers::kAll})
          : std::nullopt;
}

// The inactivity check of one watch: a task on the runtime, which the stop (through
// `wake`) or the runtime's shutdown ends.
struct InactivityCheck {
  support::Shared<bool> running = support::make_shared_guarded<bool>(true);
  std::stop_source wake;
};

// Throws when the runtime cannot start a thread for it; the check then never runs.
InactivityCheck spawn_inactivity_check(const LogWatcher& watcher) {
  InactivityCheck check;
  const auto& services = watcher.services;
  if (!services->runtime)
    return check;
  try {
    services->runtime->spawn(
        "inactivity_check",
        [handles = InactivityCheckHandles{.running = check.running,
                                          .last_activity = watcher.last_activity,
                                          .inactivity_warned = watcher.inactivity_warned,
                                          .app_handle = watcher.app_handle},
         wake = check.wake, services](std::stop_token runtime_stop) mutable {
          const std::stop_callback shutdown(runtime_stop, [&wake] { wake.request_stop(); });
          run_inactivity_check(handles, services->clock, services->running_processes,
                               wake.get_token());
        });
  } catch (...) {
    // Should the runtime still run it later, it ends at once.
    *check.running->lock() = false;
    check.wake.request_stop();
    throw;
  }
  return check;
}

std::thread start_thread(const WatcherServices& services, std::function<void()> body) {
  return services.start_thread ? services.start_thread(std::move(body))
                               : std::thread(std::move(body));
}

}  // namespace

support::Result<void> start_log_watcher(LogWatcher& watcher, const fs::path& path) {
  if (watcher.is_watching)
    stop_log_watcher(watcher);

  struct stat info;
  if (::stat(path.c_str(), &info) != 0)
    return support::fail("Log file not found: " + path.string());
  // A pipe or a device would stall every read; a folder has no lines.
  if (!S_ISREG(info.st_mode))
    return support::fail("Log file is not a regular file: " + path.string());
  if (!watcher.services || !watcher.services->folder_watchers)
    return support::fail("The watcher's services are not wired");
  log()->info("Starting log watcher for: {}", support::utf8_lossy(path.native()));

  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  auto existing = read_existing_log(path);
  if (!existing)
    return std::unexpected(std::move(existing.error()));

  // Everything is made and started before anything is stored, so that a failure leaves
  // the watcher as the stop left it. The workers wait at `gate` until the start has
  // stored what they read, or return at once when it failed.
  auto change = watcher.services->folder_watchers->watch(folder);
  if (!change)
    return std::unexpected(std::move(change.error()));
  auto creation = watcher.services->folder_watchers->watch(folder);
  if (!creation)
    return std::unexpected(std::move(creation.error()));

  const IntakeHandles handles = watcher.intake_handles();
  std::promise<bool> open_gate;
  const std::shared_future<bool> gate = open_gate.get_future().share();
  std::thread file_switch_worker;
  std::thread line_worker;
  InactivityCheck check;
  // Shared, since a thread's body is copyable and a channel is not.
  auto creation_events = std::make_shared<platform::FolderEvents>(std::move(creation->events));
  auto change_events = std::make_shared<platform::FolderEvents>(std::move(change->events));
  try {
    file_switch_worker = start_thread(*watcher.services, [creation_events, handles, gate] {
      if (gate.get())
        run_file_switch_watcher(std::move(*creation_events), handles);
    });
    line_worker = start_thread(
        *watcher.services,
        [change_events,
         handles = LineWorkerHandles{handles, watcher.last_activity, watcher.inactivity_warned},
         gate] {
          if (gate.get())
            run_line_processor(std::move(*change_events), handles);
        });
    check = spawn_inactivity_check(watcher);
  } catch (const std::exception& error) {
    open_gate.set_value(false);
    for (auto* worker : {&file_switch_worker, &line_worker}) {
      if (worker->joinable())
        worker->join();
    }
    return support::fail(std::string("Failed to start the log workers: ") + error.what());
  }

  store(watcher, path, std::move(*existing));
  watcher.is_watching = true;
  watcher.change_watcher = std::move(change->watcher);
  watcher.creation_watcher = std::move(creation->watcher);
  watcher.file_switch_worker = std::move(file_switch_worker);
  watcher.line_worker = std::move(line_worker);
  watcher.inactivity_check_running = std::move(check.running);
  watcher.inactivity_check_wake = std::move(check.wake);
  open_gate.set_value(true);

  log()->info("Log watcher started successfully");
  emit_activity_log(watcher.app_handle,
                    ActivityLogEntry::info("Watching: " + file_name_text(path)));
  return {};
}

void stop_log_watcher(LogWatcher& watcher) {
  log()->info("Stopping log watcher");
  watcher.end_watch();
  watcher.is_watching = false;
  *watcher.session_state->lock() = Idle{};
  for (const auto* buffer :
       {&watcher.mplus_buffer, &watcher.encounter_buffer, &watcher.raid_buffer})
    cleanup_session_buffer(*(*buffer)->lock());
}

}  // namespace quillmar::watcher
