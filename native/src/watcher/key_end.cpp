/*
 * Ends a running Mythic+ key when its end line carries a result. It closes open pulls, counts the
 * buffered lines, emits the end event and an activity entry, and may show a notification. It then
 * either hands the key's buffer to an upload task or completes the live session without an upload.
 * The state returns to Idle at the end; the caller's state must hold a MythicPlus, since std::get
 * throws otherwise.
 */
#include "watcher/key_end.h"

#include <array>
#include <optional>
#include <string>

#include "support/logging.h"
#include "watcher/parser.h"
#include "watcher/session_tasks.h"

namespace quillmar::watcher {
namespace {

auto log() {
  return support::logger(support::targets::kLogWatcher);
}

// Timed (true) or depleted (false); nullopt when the line does not end the key.
std::optional<bool> key_result(std::string_view line) {
  const auto params = event_params_of(line);
  if (!params)
    return std::nullopt;
  std::array<std::string_view, 4> fields;
  // Fewer than four fields means the line is not a key end. A second field of "1" means timed.
  // Otherwise a nonzero integer in the fourth field means depleted, while zero or an unreadable
  // value gives nullopt.
  if (split_field_views(*params, fields) < fields.size())
    return std::nullopt;
  if (fields[1] == "1")
    return true;
  const auto total_ms = read_integer<std::int64_t>(fields[3]);
  if (total_ms && *total_ms != 0)
    return false;
  return std::nullopt;
}

// The upload of the key's log with the settings' choices; without settings: private,
// no guilds, no notifications.
MplusLogUpload key_log_upload(const IntakeHandles& handles, const MythicPlus& key, bool timed,
                              std::uint64_t line_count,
                              const std::optional<model::AppSettings>& settings) {
  MplusLogUpload upload{.app = handles.app_handle,
                        .dungeon_name = key.dungeon_name,
                        .line_count = line_count,
                        .session_id = key.session_id,
                        .api_client = handles.api_client_handle,
                        .key_level = key.key_level,
                        .timed = timed,
                        .serial = key.serial};
  if (settings) {
    upload.guild_ids = settings->shared_guild_ids;
    upload.is_public = settings->upload_privacy == model::UploadPrivacy::kPublic;
    upload.notify_on_upload_success =
        settings->notifications_enabled && settings->notify_on_upload_success;
    upload.notify_on_upload_failure =
        settings->notifications_enabled && settings->notify_on_upload_failure;
  }
  // One lock covers the header copy, the handover of the file and lost_write, so all three come
  // from the same buffer state.
  auto buffer = handles.mplus_buffer->lock();
  upload.header_lines = buffer->header_lines;
  upload.buffer_file = take_session_buffer_file(*buffer, buffer_files(handles));
  upload.lost_write = buffer->lost_write;
  return upload;
}

}  // namespace

void end_key(IntakeCall& call, support::Locked<WatcherState>& state, const EventLine& line) {
  const auto timed = key_result(line.text);
  if (!timed)
    return;
  const auto& handles = call.handles;
  // The key is moved out of the state, which is overwritten with Idle before returning.
  const MythicPlus key = std::move(std::get<MythicPlus>(*state));
  const std::string title = key.dungeon_name + " +" + std::to_string(key.key_level);
  log()->info("M+ {}: {}", *timed ? "TIMED" : "DEPLETED", title);

  const auto closed = handles.tracker->lock()->close_all_pulls();
  if (!closed.empty())
    log()->info("Closed {} remaining pulls at M+ end", closed.size());

  // Every line the intake buffers is valid text, so the count read back is the header
  // and the lines written: the file need not be read for it.
  std::uint64_t line_count = 0;
  {
    auto buffer = handles.mplus_buffer->lock();
    // Read under the buffer's lock: 3 header lines and 500 written lines give 503.
    line_count = buffer->header_lines.size() + buffer->line_count;
  }
  emit_session_event(handles, ChallengeModeEnded{key.dungeon_name, key.key_level, *timed});
  send_activity(handles, ActivityLogEntry::event("M+ ended: " + title + " - " +
                                                 (*timed ? "Timed" : "Depleted") + " (" +
                                                 std::to_string(line_count) + " lines)"));

  const auto settings = settings_copy(handles);
  if (settings && handles.app_handle && settings->notifications_enabled &&
      settings->notify_on_run_complete && call.services.show_notification) {
    call.services.show_notification(*handles.app_handle, "Key Complete!",
                                    title + " " + (*timed ? "timed!" : "depleted"));
  }

  // Without settings, automatic upload counts as on.
  const bool auto_upload = settings ? settings->auto_upload_enabled : true;
  // Pause matters only when automatic upload is on, so a user with automatic upload off is told it
  // is disabled, not paused.
  const bool paused = auto_upload && uploads_paused(handles);
  if (auto_upload && !paused) {
    // Without a task runner nothing is uploaded, and the cleanup below drops the buffer.
    if (auto* tasks = backend_tasks(handles))
      tasks->upload_mplus_log_task(key_log_upload(handles, key, *timed, line_count, settings));
  } else {
    if (paused) {
      log()->info("Uploads paused, skipping M+ log upload");
      send_activity(handles, uploads_paused_entry("M+ log"));
    } else {
      log()->info("Auto-upload disabled, skipping M+ log upload");
      send_activity(handles, ActivityLogEntry::info("Auto-upload disabled - log not uploaded"));
    }
    // Without an upload, the live session is still completed when a task runner exists.
    if (auto* tasks = backend_tasks(handles)) {
      tasks->complete_mplus_session_task(
          LiveSessionCompletion{key.session_id, handles.api_client_handle});
    }
  }
  // A buffer handed to the upload is empty already; any other is dropped here.
  cleanup_session_buffer(*handles.mplus_buffer->lock());
  *state = Idle{};
}

}  // namespace quillmar::watcher
