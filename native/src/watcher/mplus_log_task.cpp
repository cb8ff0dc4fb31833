/*
 * Ends a Mythic+ key with automatic upload. run_upload_mplus_log holds the API client lock through
 * the whole sequence: it completes the live session, then reports a lost write as a failure or
 * uploads the key's log and reports the outcome. report_uploaded and report_failed both log first.
 * Then, only when an app handle exists, they emit the client event and the activity entry, plus a
 * notification when the user asked for one. The buffer file is removed after the lock is released,
 * whichever path was taken.
 */
#include "watcher/mplus_log_task.h"

#include <system_error>

#include "backend/api_client.h"
#include "backend/guilds.h"
#include "backend/live_sessions.h"
#include "support/logging.h"
#include "upload/session_log_upload.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

void report_uploaded(backend::ApiClient& api, const MplusLogUpload& upload,
                     const SessionTaskContext& context, const std::string& report_id) {
  log()->info("M+ log uploaded: {} ({} lines)", report_id, upload.line_count);
  // A failure to share with the guilds is only logged; the upload still counts as a success and
  // the user still hears of it.
  if (!upload.guild_ids.empty()) {
    if (auto shared = backend::update_report_visibility(api, report_id, upload.guild_ids);
        !shared) {
      log()->warn("Failed to set guild sharing for M+ report {}: {}", report_id,
                  shared.error().message());
    }
  }
  // Without an app handle, only the log lines above are left.
  if (!upload.app)
    return;
  // A key at level 12 in a dungeon named "X" gives the title "X +12".
  const std::string key = upload.dungeon_name + " +" + std::to_string(upload.key_level);
  (void)emit_client_event(
      *upload.app, ClientEvent(context.clock, ChallengeModeUploaded{upload.dungeon_name,
                                                                    upload.key_level, report_id}));
  emit_activity_log(upload.app, ActivityLogEntry::success("Uploaded: " + key));
  if (upload.notify_on_upload_success)
    notify(context, upload.app, "M+ Uploaded!", key + " uploaded");
}

void report_failed(const MplusLogUpload& upload, const SessionTaskContext& context,
                   const std::string& error) {
  log()->error("Failed to upload M+ log: {}", error);
  if (!upload.app)
    return;
  (void)emit_client_event(*upload.app,
                          ClientEvent(context.clock, Error{"Upload failed: " + error}));
  emit_activity_log(upload.app, ActivityLogEntry::error("Upload failed: " + error));
  if (upload.notify_on_upload_failure)
    notify(context, upload.app, "Upload Failed", "Failed to upload M+: " + error);
}

}  // namespace

void run_upload_mplus_log(const MplusLogUpload& upload, const SessionTaskContext& context) {
  {
    // The lock spans session completion, upload and guild sharing, so other users of the same
    // client wait until this key is done. The inner block releases it before the file is deleted.
    auto api = upload.api_client->lock();
    // A key's live session is completed before its log goes up.
    if (upload.session_id) {
      if (auto done = backend::complete_live_session(*api, *upload.session_id); !done)
        log()->warn("Failed to complete M+ session: {}", done.error().message());
    }
    // The live session was still completed above; only the upload is skipped.
    if (upload.lost_write) {
      // A cut-off log would make a report that looks whole.
      log()->error("M+ log incomplete, skipping upload: {}", *upload.lost_write);
      report_failed(upload, context, incomplete_log_reason(*upload.lost_write));
    } else if (auto report = upload::upload_mplus_log(
                   *api, context.clock,
                   upload::KeyLog{upload.header_lines,
                                  upload.buffer_file.value_or(std::filesystem::path())},
                   upload.dungeon_name, upload.key_level, upload.timed, upload.is_public);
               report) {
      report_uploaded(*api, upload, context, *report);
    } else {
      report_failed(upload, context, report.error().message());
    }
  }
  if (upload.buffer_file) {
    // Errors go into the discarded error_code, so a file that is already gone never makes this
    // task throw.
    std::error_code ignored;
    std::filesystem::remove(*upload.buffer_file, ignored);
  }
}

}  // namespace quillmar::watcher
