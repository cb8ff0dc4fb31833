#include "watcher/file_switch_worker.h"

#include <exception>
#include <system_error>

#include "support/json.h"
#include "support/logging.h"
#include "support/utf8.h"
#include "watcher/combat_logs.h"
#include "watcher/log_header.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;

constexpr int kHeaderScanLines = 10;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Only a regular file is followed: a folder, a pipe or a device with a log's name is
// no log, and reading a pipe would stall the intake.
bool is_new_combat_log(const fs::path& path) {
  const std::string name = path.filename().native();
  if (!is_combat_log_file_name(name))
    return false;
  std::error_code error;
  return fs::is_regular_file(path, error);
}

std::string quoted(const fs::path& path) {
  return support::log_quoted(support::utf8_lossy(path.native()));
}

}  // namespace

bool switch_log_file(support::Locked<std::optional<fs::path>>& current, const fs::path& path,
                     const IntakeHandles& handles) {
  if (!*current || **current == path)
    return false;
  log()->info("Switching to {}", quoted(path));
  const WatcherState state = handles.session_state->snapshot();
  const bool active = !std::holds_alternative<Idle>(state);

  if (active) {
    // Every line of the new file, its header included, goes through the intake.
    *handles.byte_position->lock() = 0;
  } else {
    std::error_code error;
    auto length = fs::file_size(path, error);
    if (error)
      length = 0;
    log()->info("Idle state - starting at end of new file (position {})", length);
    *handles.byte_position->lock() = length;
  }

  const auto header = read_log_header(path, kHeaderScanLines).value_or(LogHeader{});
  if (header.advanced_logging)
    log()->info("Advanced logging detected in new file header");
  *handles.advanced_logging->lock() = header.advanced_logging;

  if (active)
    log()->info("Log rotation detected during active session - updating headers only");
  // While idle every buffer takes the new header; during a session only its own.
  using Buffers = AwaitedHeader::Buffers;
  const Buffers which = !active                                     ? Buffers::kAll
                        : std::holds_alternative<MythicPlus>(state) ? Buffers::kMythicPlus
                                                                    : Buffers::kRaid;
  if (header.lines.empty()) {
    // The game creates the file and writes its header a moment later: the buffers keep
    // theirs until the intake reads it.
    *handles.awaited_header->lock() = AwaitedHeader{path, which};
  } else {
    *handles.awaited_header->lock() = std::nullopt;
    set_header_lines(handles, which, header.lines);
  }

  **current = path;
  if (handles.app_handle) {
    const auto name = support::utf8_lossy(path.filename().native());
    support::json::Json payload;
    payload["duringActiveSession"] = active;
    payload["filename"] = name;
    payload["newPath"] = support::utf8_lossy(path.native());
    (void)shell::emit_json(*handles.app_handle, kLogFileSwitchedEventName, payload);
    send_activity(handles, ActivityLogEntry::info("Switched to: " + name));
  }
  return true;
}

void run_file_switch_watcher(platform::FolderEvents events, const IntakeHandles& handles) {
  while (auto event = events.receive()) {
    if (event->kind != platform::FolderEventKind::kCreated)
      continue;
    for (const auto& path : event->paths) {
      // Nothing thrown may end the worker, and with it the program.
      try {
        if (is_new_combat_log(path)) {
          log()->info("NEW combat log file: {}", quoted(path));
          auto current = handles.current_path->lock();
          switch_log_file(current, path, handles);
        }
      } catch (const std::exception& error) {
        log()->error("Failed to switch log files: {}", error.what());
      } catch (...) {
        log()->error("Failed to switch log files: unknown error");
      }
    }
  }
}

}  // namespace quillmar::watcher
