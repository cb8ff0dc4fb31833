#pragma once

#include <filesystem>

#include "support/error.h"
#include "watcher/log_watcher.h"

// Binding the watcher to one combat log, and letting it go. Both run with the
// LogWatcher locked by the caller (the watcher commands, the automatic start) and lock
// its shared members one at a time.
namespace quillmar::watcher {

// Takes up the log at `path`: a running watch is stopped first; then the header, the
// standing world markers and the flavor are read, the position is set to the file's
// present end (nothing written before is ever replayed), and the two folder watchers
// of its folder, the line worker, the file-switch worker and the inactivity check are
// started. Ends with the activity entry "Watching: <file name>".
//
// Errors: "Log file not found: <path>" when its metadata cannot be read; "Log file is
// not a regular file: <path>"; the system's text when the file cannot be read or its
// folder cannot be watched. A failed start leaves the watcher stopped and changes
// nothing the stop left: what it made is undone.
support::Result<void> start_log_watcher(LogWatcher& watcher, const std::filesystem::path& path);

// Drops both folder watchers, waits for both workers to end, ends the inactivity check,
// sets the session state to Idle (no live session is completed, nothing is uploaded)
// and cleans up the three buffers, deleting their files. Never fails.
void stop_log_watcher(LogWatcher& watcher);

}  // namespace quillmar::watcher
