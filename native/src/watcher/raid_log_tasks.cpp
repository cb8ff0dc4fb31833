#include "watcher/raid_log_tasks.h"

#include <cerrno>
#include <chrono>
#include <string_view>
#include <system_error>

#include "backend/api_client.h"
#include "backend/guilds.h"
#include "backend/live_sessions.h"
#include "support/files.h"
#include "support/logging.h"
#include "upload/session_log_upload.h"
#include "watcher/session_end.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

// A session log of 99 lines or fewer is not worth a report.
constexpr std::uint64_t kMinRaidLines = 100;

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Where the end of a session and the end of a grace period tell the user differently.
struct Variant {
  std::string_view uploaded;   // the success record, before the report id
  std::string_view suffix;     // after the success entry and notification
  std::string_view completed;  // the completion record, before the encounter count
  bool warn_without_id;        // "No session_id available - ..." when there is no id
};

constexpr Variant kSessionEnded{"Final raid log uploaded: ", "", "Live session completed: ", true};
constexpr Variant kGracePeriodExpired{
    "Final raid log uploaded (grace period expired): ", " (break timer)",
    "Live session completed (grace period expired): ", false};

// The compressed copy of a log that is to go up, or why it could not be made.
using Copy = std::optional<support::Result<std::filesystem::path>>;

void remove_quietly(const std::optional<std::filesystem::path>& file) {
  if (!file)
    return;
  std::error_code ignored;
  std::filesystem::remove(*file, ignored);
}

void remove_copy(const Copy& copy) {
  if (copy && *copy)
    remove_quietly(std::optional(**copy));
}

bool to_upload(const FinalRaidLog& raid_log) {
  return raid_log.auto_upload && !raid_log.lost_write && raid_log.line_count >= kMinRaidLines;
}

// The compressed copy of the session's log, made from its handed-over file before the
// ApiClient is taken (a long raid compresses for seconds), and only when it is to go
// up; the file itself is deleted then, the copy holding its lines.
Copy prepare_copy(const FinalRaidLog& raid_log, const SessionTaskContext& context) {
  Copy copy;
  if (to_upload(raid_log)) {
    copy = raid_log.buffer_file
               ? compress_log_file(raid_log.header_lines, raid_log.buffer_file,
                                   raid_log.buffer_file->parent_path(), context.clock)
               : support::fail(support::errno_text(ENOENT));
  }
  remove_quietly(raid_log.buffer_file);
  return copy;
}

// The log does not go up: the user is told why, as for a failed upload.
void report_not_uploaded(const FinalRaidLog& raid_log, const SessionTaskContext& context,
                         const std::string& reason) {
  emit_activity_log(raid_log.app,
                    ActivityLogEntry::error(raid_log.label + " not uploaded: " + reason));
  if (raid_log.notify_on_upload_failure) {
    notify(context, raid_log.app, "Upload Failed",
           "Failed to upload " + raid_log.zone_name + ": " + reason);
  }
}

void upload_log(backend::ApiClient& api, const FinalRaidLog& raid_log, const Copy& copy,
                const SessionTaskContext& context, const Variant& variant) {
  if (!raid_log.auto_upload) {
    // Paused uploads were reported when the session ended.
    if (!raid_log.uploads_paused)
      log()->info("Auto-upload disabled, skipping final raid log upload");
    return;
  }
  if (raid_log.lost_write) {
    // A cut-off log would make a report that looks whole.
    log()->error("{} log incomplete, skipping upload: {}", raid_log.label, *raid_log.lost_write);
    report_not_uploaded(raid_log, context, incomplete_log_reason(*raid_log.lost_write));
    return;
  }
  if (raid_log.line_count < kMinRaidLines) {
    log()->info("Raid log too short ({} lines), skipping upload", raid_log.line_count);
    return;
  }
  if (!copy || !*copy) {
    const std::string error = copy ? copy->error().message() : support::errno_text(ENOENT);
    log()->error("Failed to compress raid log for upload: {}", error);
    report_not_uploaded(raid_log, context, upload::uncompressed_log_reason(error));
    return;
  }
  auto report = upload::upload_final_raid_log(api, context.clock, **copy, raid_log.zone_name,
                                              raid_log.is_public);
  if (!report) {
    const std::string& error = report.error().message();
    log()->error("Failed to upload final raid log: {}", error);
    emit_activity_log(raid_log.app,
                      ActivityLogEntry::error(raid_log.label + " upload failed: " + error));
    if (raid_log.notify_on_upload_failure) {
      notify(context, raid_log.app, "Upload Failed",
             "Failed to upload " + raid_log.zone_name + ": " + error);
    }
    return;
  }
  log()->info("{}{}", variant.uploaded, *report);
  if (!raid_log.guild_ids.empty()) {
    if (auto shared = backend::update_report_visibility(api, *report, raid_log.guild_ids);
        !shared) {
      log()->warn("Failed to set guild sharing for raid report {}: {}", *report,
                  shared.error().message());
    }
  }
  emit_activity_log(raid_log.app,
                    ActivityLogEntry::success(raid_log.label + " uploaded: " + raid_log.zone_name +
                                              std::string(variant.suffix)));
  if (raid_log.notify_on_upload_success) {
    notify(context, raid_log.app, raid_log.label + " Uploaded!",
           raid_log.zone_name + " uploaded" + std::string(variant.suffix));
  }
}

void complete_session(backend::ApiClient& api, const FinalRaidLog& raid_log,
                      const SessionTaskContext& context, const Variant& variant) {
  if (!raid_log.session_id) {
    if (variant.warn_without_id)
      log()->warn("No session_id available - skipping session completion");
    return;
  }
  auto completed = backend::complete_live_session(api, *raid_log.session_id);
  if (!completed) {
    log()->error("Failed to complete live session: {}", completed.error().message());
    return;
  }
  const std::int32_t encounters = completed->encounter_count.value_or(raid_log.encounter_count);
  log()->info("{}{} encounters", variant.completed, encounters);
  if (!raid_log.app)
    return;
  (void)emit_client_event(
      *raid_log.app,
      ClientEvent(context.clock, RaidSessionEnded{*raid_log.session_id, std::nullopt, encounters}));
  if (raid_log.notify_on_run_complete) {
    notify(context, raid_log.app, raid_log.label + " Session Ended",
           raid_log.zone_name + " - " + std::to_string(encounters) + " encounters");
  }
}

}  // namespace

void run_upload_final_raid_log(const FinalRaidLog& raid_log, const SessionTaskContext& context) {
  if (!raid_log.api_client)
    return;
  const auto copy = prepare_copy(raid_log, context);
  auto api = raid_log.api_client->lock();
  // The copy is gone once the storage answered; a failure before that leaves it.
  upload_log(*api, raid_log, copy, context, kSessionEnded);
  complete_session(*api, raid_log, context, kSessionEnded);
}

void run_grace_period_timer(const GracePeriodTimer& timer, const SessionTaskContext& context,
                            std::stop_token stop) {
  if (!context.clock.sleep_for(std::chrono::milliseconds(timer.grace_period_ms), std::move(stop)))
    return;
  std::optional<FinalRaidLog> raid_log;
  {
    auto state = timer.handles.session_state->lock();
    // Resumed, ended, or paused again since: that is no longer this timer's pause.
    const auto* paused = std::get_if<PausedRaid>(&*state);
    if (!paused || paused->serial != timer.serial || paused->paused_at != timer.paused_at)
      return;
    log()->info("Grace period timer expired for session {} - uploading",
                diagnostic_text(paused->session_id));
    emit_session_event(timer.handles,
                       RaidGracePeriodExpired{paused->session_id.value_or(""), paused->zone_name});
    raid_log = take_final_raid_log(state, timer.handles);
  }
  if (!raid_log || !raid_log->api_client)
    return;
  const auto copy = prepare_copy(*raid_log, context);
  auto api = raid_log->api_client->lock();
  upload_log(*api, *raid_log, copy, context, kGracePeriodExpired);
  remove_copy(copy);
  complete_session(*api, *raid_log, context, kGracePeriodExpired);
}

}  // namespace quillmar::watcher
