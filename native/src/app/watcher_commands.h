#pragma once

#include "app/dispatcher.h"

namespace quillmar::app {

// start_watching, stop_watching, end_session, pause_uploads, resume_uploads,
// get_watcher_status, is_wow_running, auto_start_log_watching, detect_wow_installations.
void register_watcher_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
