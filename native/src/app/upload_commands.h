#pragma once

#include "app/dispatcher.h"

namespace quillmar::app {

// upload_file, upload_and_wait, get_upload_progress, get_all_uploads, cancel_upload,
// analyze_log_file, detect_log_files, get_report_status.
void register_upload_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
