#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/folder_watcher.h"
#include "support/guarded.h"
#include "watcher/intake_context.h"

// The file-switch worker: a blocking thread of its own that reads the creation
// watcher's events and makes a newly created combat log of the folder the current file.
// The game starts a new file when logging is switched off and on again; a session in
// progress goes on with the new file's lines.
namespace quillmar::watcher {

inline constexpr std::string_view kLogFileSwitchedEventName = "log-file-switched";

// For every created regular file with a combat log's name other than the current file:
// the position goes to the new file's end while idle (to 0 during a session, so that
// every line of it is read), the advanced-logging flag and the buffers' header lines
// follow its header, and it becomes the current file. A file without its header yet
// leaves the buffers' header lines for the intake to set when it reads the header
// (AwaitedHeader). Returns when the channel ends (its folder watcher was dropped).
void run_file_switch_watcher(platform::FolderEvents events, const IntakeHandles& handles);

// The switch itself, as the worker makes it for a new log at `path` in the followed
// folder, with the current path held (`current`) throughout: the lock that the worker
// and anyone else switching take first, so that of two switches to one log only the
// first is made. False, and nothing changed, when there is no current file or `path` is
// it already.
bool switch_log_file(support::Locked<std::optional<std::filesystem::path>>& current,
                     const std::filesystem::path& path, const IntakeHandles& handles);

}  // namespace quillmar::watcher
