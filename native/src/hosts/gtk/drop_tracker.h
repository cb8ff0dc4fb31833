#pragma once

#include <functional>
#include <string>
#include <vector>

#include "shell/core.h"

namespace quillmar::hosts::gtk {

// The local paths of the file: addresses in a text/uri-list drop; other addresses are
// left out.
std::vector<std::string> file_paths_from_uris(const char* const* uris);

// Turns the toolkit's drag signals over a web view into the window's drag-and-drop
// events: enter (once the dragged paths are known), over, drop (with the paths) and
// leave. The toolkit announces a leave right before every drop, so a leave only
// counts once `settle_leave` runs after it without a drop in between. Main thread.
class DropTracker {
 public:
  using Emit = std::function<void(const shell::DragDropEvent&)>;
  explicit DropTracker(Emit emit) : emit_(std::move(emit)) {}

  // A new drag reached the window; an unfinished earlier one is forgotten.
  void start() { reset(); }
  // The pointer moved over the window during a drag (logical pixels in the window).
  void motion(double x, double y);
  // The dragged data arrived as paths (empty: no files are dragged).
  void data(std::vector<std::string> paths);
  // The pointer left, or a drop follows at once.
  void leave();
  // Called once the events that follow a leave have been handled.
  void settle_leave();
  // The user let go over the window.
  void drop(double x, double y);

 private:
  void send(shell::DragDropEvent::Kind kind, bool with_paths);
  void reset();

  Emit emit_;
  std::vector<std::string> paths_;
  double x_ = 0;
  double y_ = 0;
  bool entered_ = false;
  bool leave_pending_ = false;
  bool drop_pending_ = false;
};

}  // namespace quillmar::hosts::gtk
