#pragma once

#include "watcher/session_task_context.h"
#include "watcher/session_tasks.h"

// The body of the task that ends a key with automatic upload on, run on a task of its
// own (session_task_runner.h).
namespace quillmar::watcher {

// Holding the ApiClient throughout: completes the key's live session first (when it
// has an id), uploads the key's log from its buffer file (streamed, never read whole),
// shares the report with the chosen guilds and tells the user; a key of fewer than 100
// lines, whose buffer lost lines or whose compressed copy cannot be made (not sent at
// all), counts as a failed upload. The buffer file is deleted at the end, whatever
// happened.
void run_upload_mplus_log(const MplusLogUpload& upload, const SessionTaskContext& context);

}  // namespace quillmar::watcher
