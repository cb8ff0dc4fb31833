/*
 * Implements the steps that the intake's handlers share over the IntakeHandles bundle. These cover
 * emitting events and activity entries when an app handle is present, and reading the settings,
 * pause flag and session serial under their own locks. They also find the task runner and start or
 * write session buffers. CallClock caches the wall-clock reading for one intake call.
 */
#include "watcher/intake_context.h"

#include "backend/api_client.h"
#include "watcher/session_tasks.h"

namespace quillmar::watcher {

std::int64_t CallClock::now_utc_ms() const {
  // The first call reads the wrapped clock; later calls return the same value, so every line of
  // one intake call is dated against one reading.
  if (!now_)
    now_ = clock_.now_utc_ms();
  return *now_;
}

void emit_session_event(const IntakeHandles& handles, ClientEventKind kind) {
  if (!handles.app_handle)
    return;
  (void)emit_client_event(*handles.app_handle,
                          ClientEvent(handles.services->clock, std::move(kind)));
}

void send_activity(const IntakeHandles& handles, ActivityLogEntry entry) {
  emit_activity_log(handles.app_handle, std::move(entry));
}

std::optional<model::AppSettings> settings_copy(const IntakeHandles& handles) {
  if (!handles.settings_handle)
    return std::nullopt;
  return handles.settings_handle->lock()->settings;
}

bool uploads_paused(const IntakeHandles& handles) {
  return *handles.is_paused->lock();
}

SessionSerial next_session_serial(const IntakeHandles& handles) {
  auto last = handles.last_session_serial->lock();
  // Pre-increment under the lock, so concurrent callers each get a distinct serial: from 0,
  // callers receive 1, 2, 3.
  return ++*last;
}

SessionTasks* backend_tasks(const IntakeHandles& handles) {
  // Without an ApiClient handle, no task runner is returned even when the services hold one.
  if (!handles.api_client_handle)
    return nullptr;
  return handles.services->tasks.get();
}

BufferFiles buffer_files(const IntakeHandles& handles) {
  return BufferFiles{handles.services->temp_dir, handles.services->clock};
}

void begin_buffer(const support::Shared<SessionBuffer>& buffer, BufferKind kind,
                  const IntakeHandles& handles, std::string_view first_line) {
  // The lock is held across creation and the first write, so no other line can land before
  // `first_line`.
  auto locked = buffer->lock();
  create_session_buffer(*locked, kind, buffer_files(handles));
  write_buffer_line(*locked, first_line);
}

void write_to_buffer(const support::Shared<SessionBuffer>& buffer, std::string_view line) {
  write_buffer_line(*buffer->lock(), line);
}

ActivityLogEntry uploads_paused_entry(std::string_view what) {
  return ActivityLogEntry::info("Uploads paused - " + std::string(what) + " not uploaded");
}

}  // namespace quillmar::watcher
