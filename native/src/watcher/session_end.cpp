/*
 * Ends a raid or dungeon session while the caller holds the session-state lock. The Raid or
 * PausedRaid is read into an Ending and the state is reset to Idle. A FinalRaidLog is then filled
 * from that Ending, the raid buffer (whose own lock is taken only briefly, after the state's) and
 * a settings snapshot. finalize_raid_session passes the result to the upload task when a task
 * runner exists.
 */
#include "watcher/session_end.h"

#include "support/logging.h"

namespace quillmar::watcher {
namespace {

// What the ended session's state said of it.
struct Ending {
  std::optional<std::string> session_id;
  std::string zone_name;
  std::int32_t encounter_count = 0;
  bool is_dungeon = false;
  SessionSerial serial = 0;
};

// Moves the strings out of the state rather than copying them. This is sound only because the
// caller overwrites the state with Idle right after. Any state other than Raid or PausedRaid
// yields nullopt.
std::optional<Ending> ending_of(WatcherState& state) {
  if (auto* raid = std::get_if<Raid>(&state)) {
    return Ending{std::move(raid->session_id), std::move(raid->zone_name), raid->encounter_idx,
                  raid->is_dungeon, raid->serial};
  }
  if (auto* paused = std::get_if<PausedRaid>(&state)) {
    return Ending{std::move(paused->session_id), std::move(paused->zone_name),
                  paused->encounter_idx, paused->is_dungeon, paused->serial};
  }
  return std::nullopt;
}

}  // namespace

std::optional<FinalRaidLog> take_final_raid_log(support::Locked<WatcherState>& state,
                                                const IntakeHandles& handles) {
  auto ending = ending_of(*state);
  if (!ending)
    return std::nullopt;
  *state = Idle{};

  FinalRaidLog log;
  log.app = handles.app_handle;
  log.session_id = std::move(ending->session_id);
  // Also used for the paused-uploads message, giving "Raid log" or "Dungeon log".
  log.label = ending->is_dungeon ? "Dungeon" : "Raid";
  log.zone_name = std::move(ending->zone_name);
  log.api_client = handles.api_client_handle;
  log.encounter_count = ending->encounter_count;
  log.serial = ending->serial;

  {
    // Only moved aside here: the compression is the upload task's, off this hold.
    auto buffer = handles.raid_buffer->lock();
    log.line_count = buffer->line_count;
    log.header_lines = buffer->header_lines;
    log.buffer_file = take_session_buffer_file(*buffer, buffer_files(handles));
    log.lost_write = buffer->lost_write;
  }

  // Without a settings copy nothing is assigned, so the FinalRaidLog member defaults stand.
  if (const auto settings = settings_copy(handles)) {
    log.guild_ids = settings->shared_guild_ids;
    log.auto_upload = settings->auto_upload_enabled;
    log.is_public = settings->upload_privacy == model::UploadPrivacy::kPublic;
    // Each notification flag is combined with the master switch. With notifications_enabled false
    // and notify_on_upload_success true, the result is false.
    log.notify_on_upload_success =
        settings->notifications_enabled && settings->notify_on_upload_success;
    log.notify_on_upload_failure =
        settings->notifications_enabled && settings->notify_on_upload_failure;
    log.notify_on_run_complete =
        settings->notifications_enabled && settings->notify_on_run_complete;
  }
  // The pause flag is checked only when an automatic upload would otherwise happen, so a disabled
  // upload gives no pause message.
  if (log.auto_upload && uploads_paused(handles)) {
    log.auto_upload = false;
    log.uploads_paused = true;
    support::logger(support::targets::kLogWatcher)
        ->info("Uploads paused, skipping final {} log upload",
               ending->is_dungeon ? "dungeon" : "raid");
    send_activity(handles, uploads_paused_entry(log.label + " log"));
  }

  return log;
}

void finalize_raid_session(support::Locked<WatcherState>& state, const IntakeHandles& handles) {
  auto log = take_final_raid_log(state, handles);
  if (!log)
    return;
  // Without a runner the log is dropped here, and no task takes its buffer file.
  if (auto* tasks = backend_tasks(handles))
    tasks->upload_final_raid_log_task(std::move(*log));
}

}  // namespace quillmar::watcher
