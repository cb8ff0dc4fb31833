#pragma once

#include <filesystem>

#include "support/clock.h"
#include "support/error.h"
#include "support/guarded.h"
#include "support/json.h"
#include "watcher/log_watcher.h"

// What the watcher's commands do. Each locks the LogWatcher handle for its whole run
// and then its members one at a time; none holds two members at once. Log lines of the
// commands themselves carry the target `quillmar_lib`.
namespace quillmar::watcher {

// start_log_watcher on the path, whose errors it answers.
support::Result<void> start_watching(const support::Shared<LogWatcher>& watcher,
                                     const std::filesystem::path& log_path);
void stop_watching(const support::Shared<LogWatcher>& watcher);

// The automatic start's own start on `log_path`. A watch that can go on keeps its
// session, buffers and live session: the overlay asks again at every game start, and a
// client restarted mid-raid must not lose the raid. It can when its folder is still
// watched and `log_path` is the file at the followed path (same device and inode), or a
// newer log in the followed folder that the file-switch worker has not taken yet (its
// creation not yet seen or lost), to which it switches as that worker does. Anything
// else is taken up by start_log_watcher, which stops the running watch first.
support::Result<void> auto_start_watching(const support::Shared<LogWatcher>& watcher,
                                          const std::filesystem::path& log_path);

// Ends a raid or dungeon session (running or paused) by hand, under one hold of the
// session state: the session is finalized as when its instance is left. Fails with "No
// active raid session to end" while idle or during a key, which goes on.
support::Result<void> end_session(const support::Shared<LogWatcher>& watcher);

// Sets or clears the flag that holds automatic uploads back.
void pause_uploads(const support::Shared<LogWatcher>& watcher);
void resume_uploads(const support::Shared<LogWatcher>& watcher);

// The status object (a map: keys in byte order): `state` and the session's fields, then
// for every state `hasAdvancedLogging`, `isPaused`, `isReplaying` and
// `lastActivitySecs`. Times come from `clock`: whole seconds since the last activity on
// the steady clock, the grace period's rest on the UTC clock (never below 0).
support::json::Json get_watcher_status(const support::Shared<LogWatcher>& watcher,
                                       const support::Clock& clock);
support::json::Json watcher_status(const LogWatcher& watcher, const support::Clock& clock);

}  // namespace quillmar::watcher
