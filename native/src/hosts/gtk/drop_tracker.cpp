/*
 * Turns GTK drag signals into shell drag-and-drop events. Paths arrive separately from motion and
 * drop. Enter fires only once paths exist, and a drop that comes before its data is held in
 * drop_pending_ until data arrives. A leave is only recorded until settle_leave, so a drop that
 * follows it cancels it.
 */
#include "hosts/gtk/drop_tracker.h"

#include <glib.h>

#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {

std::vector<std::string> file_paths_from_uris(const char* const* uris) {
  std::vector<std::string> paths;
  for (; uris != nullptr && *uris != nullptr; ++uris) {
    // URIs that do not convert to local filenames, such as http ones, are skipped.
    GCharPtr path(g_filename_from_uri(*uris, nullptr, nullptr));
    if (path)
      paths.emplace_back(path.get());
  }
  return paths;
}

void DropTracker::send(shell::DragDropEvent::Kind kind, bool with_paths) {
  shell::DragDropEvent event;
  event.kind = kind;
  if (with_paths)
    event.paths = paths_;
  event.x = x_;
  event.y = y_;
  emit_(event);
}

void DropTracker::reset() {
  paths_.clear();
  entered_ = false;
  leave_pending_ = false;
  drop_pending_ = false;
}

void DropTracker::motion(double x, double y) {
  x_ = x;
  y_ = y;
  leave_pending_ = false;
  // Before the paths are known, motion only updates the position.
  if (entered_)
    send(shell::DragDropEvent::Kind::kOver, false);
}

void DropTracker::data(std::vector<std::string> paths) {
  // Empty data is ignored, so a drag without files never enters.
  if (paths.empty())
    return;
  paths_ = std::move(paths);
  if (!entered_) {
    entered_ = true;
    send(shell::DragDropEvent::Kind::kEnter, true);
  }
  // This drop was deferred by drop(); it is reported now that the paths exist, and the state is
  // cleared.
  if (drop_pending_) {
    send(shell::DragDropEvent::Kind::kDrop, true);
    reset();
  }
}

void DropTracker::leave() {
  leave_pending_ = true;
}

void DropTracker::settle_leave() {
  if (!leave_pending_)
    return;
  const bool was_entered = entered_;
  reset();
  // A leave is sent only if enter was sent.
  if (was_entered)
    send(shell::DragDropEvent::Kind::kLeave, false);
}

void DropTracker::drop(double x, double y) {
  x_ = x;
  y_ = y;
  leave_pending_ = false;
  if (entered_) {
    send(shell::DragDropEvent::Kind::kDrop, true);
    reset();
  } else {
    // The data has not come yet; the drop is reported when it does.
    drop_pending_ = true;
  }
}

}  // namespace quillmar::hosts::gtk
