#include "watcher/line_worker.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "support/logging.h"
#include "watcher/log_intake.h"
#include "watcher/session_events.h"

namespace quillmar::watcher {
namespace {

bool touches(const platform::FolderEvent& event, const std::filesystem::path& file) {
  return event.kind == platform::FolderEventKind::kModified &&
         std::ranges::any_of(event.paths,
                             [&](const std::filesystem::path& path) { return path == file; });
}

// The current file when the event, or one queued right behind it, is a modification of
// it. The queued ones are taken off the channel: they are ignored, or handled by the same
// read. The current path is read after them, so that a file switch that happened
// meanwhile is seen.
std::optional<std::filesystem::path> current_file_touched(platform::FolderEvents& events,
                                                          platform::FolderEvent first,
                                                          const LineWorkerHandles& handles) {
  std::vector<platform::FolderEvent> batch{std::move(first)};
  while (auto queued = events.try_receive())
    batch.push_back(std::move(*queued));
  auto current = handles.intake.current_path->snapshot();
  if (!current || std::ranges::none_of(batch, [&](const platform::FolderEvent& event) {
        return touches(event, *current);
      }))
    return std::nullopt;
  return current;
}

void note_activity(const LineWorkerHandles& handles) {
  *handles.last_activity->lock() = handles.intake.services->clock.steady();
  const bool was_warned = std::exchange(*handles.inactivity_warned->lock(), false);
  if (!was_warned)
    return;
  send_activity(handles.intake, ActivityLogEntry::success("Combat log activity detected"));
  if (handles.intake.app_handle)
    (void)handles.intake.app_handle->emit(kActivityResumedEventName, "{}");
}

}  // namespace

void run_line_processor(platform::FolderEvents events, const LineWorkerHandles& handles) {
  const auto log = [] { return support::logger(support::targets::kLogWatcher); };
  while (auto event = events.receive()) {
    // Nothing thrown (memory, a handler's failure) may end the worker, and with it the
    // program: the next modification is handled as usual.
    try {
      const auto current = current_file_touched(events, std::move(*event), handles);
      if (!current)
        continue;
      note_activity(handles);
      if (auto processed = process_new_lines(*current, handles.intake); !processed)
        log()->error("Failed to process lines: {}", processed.error().message());
    } catch (const std::exception& error) {
      log()->error("Failed to process lines: {}", error.what());
    } catch (...) {
      log()->error("Failed to process lines: unknown error");
    }
  }
}

}  // namespace quillmar::watcher
