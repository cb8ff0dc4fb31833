/*
 * Tears down a running watch, wires the services, and hands out copies of the watcher's shared
 * handles. The destructor and the stop both go through end_watch. It drops the folder watchers
 * before joining the workers, because each worker blocks on its watcher's channel. intake_handles
 * copies each shared pointer, so the workers can lock those members without the outer lock.
 */
#include "watcher/log_watcher.h"

namespace quillmar::watcher {

LogWatcher::~LogWatcher() {
  end_watch();
}

void LogWatcher::end_watch() {
  // Both folder watchers are reset first, because that is what lets the joins below return; a
  // worker still reading an open channel would never end.
  change_watcher.reset();
  creation_watcher.reset();
  // The workers hold only shared handles and never this watcher's lock, so joining them
  // under it cannot wait for ourselves.
  if (line_worker.joinable())
    line_worker.join();
  if (file_switch_worker.joinable())
    file_switch_worker.join();
  // This flag is null before the first start. Clearing it and requesting the stop on the wake
  // source end the check: the wake ends it at once rather than at its next tick.
  if (inactivity_check_running)
    *inactivity_check_running->lock() = false;
  inactivity_check_wake.request_stop();
}

void LogWatcher::wire_services(std::shared_ptr<const WatcherServices> wired) {
  // `wired` must not be null, since its clock is read on the next line.
  services = std::move(wired);
  *last_activity->lock() = services->clock.steady();
}

IntakeHandles LogWatcher::intake_handles() const {
  // The handles share ownership with the watcher, so writes through them are seen here. `services`
  // is copied as it stands, so handles taken before wire_services hold null.
  return IntakeHandles{
      .current_path = current_path,
      .byte_position = byte_position,
      .overlong_line = overlong_line,
      .awaited_header = awaited_header,
      .api_client_handle = api_client_handle,
      .settings_handle = settings_handle,
      .session_state = session_state,
      .advanced_logging = advanced_logging,
      .app_handle = app_handle,
      .mplus_buffer = mplus_buffer,
      .encounter_buffer = encounter_buffer,
      .raid_buffer = raid_buffer,
      .tracker = tracker,
      .world_markers = world_markers,
      .current_flavor = current_flavor,
      .is_paused = is_paused,
      .last_session_serial = last_session_serial,
      .services = services,
  };
}

}  // namespace quillmar::watcher
