#pragma once

#include <string_view>

#include "platform/folder_watcher.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "watcher/intake_context.h"

// The line worker: a blocking thread of its own that reads the change watcher's events
// and hands the lines the game wrote to the intake. Reading is driven by the
// notifications alone; nothing polls the file.
namespace quillmar::watcher {

inline constexpr std::string_view kActivityResumedEventName = "log-activity-resumed";

// What the line worker holds: the intake's handles and the two it shares with the
// inactivity check.
struct LineWorkerHandles {
  IntakeHandles intake;
  support::Shared<support::Millis> last_activity;
  support::Shared<bool> inactivity_warned;
};

// For every modification of the current file: notes the activity (and, after an
// inactivity warning, tells the user it is back), then runs process_new_lines. Events
// already queued behind one are handled with it, since one call reads every line
// written so far. Returns when the channel ends (its folder watcher was dropped).
void run_line_processor(platform::FolderEvents events, const LineWorkerHandles& handles);

}  // namespace quillmar::watcher
