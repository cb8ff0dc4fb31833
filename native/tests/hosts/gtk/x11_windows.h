#pragma once

#include <memory>
#include <string>

#include <sys/types.h>

namespace quillmar::hosts::gtk {

// The X server's view of another process's windows, through a connection of the test's
// own (DISPLAY): what a user sees, whatever the process believes.
class X11Windows {
 public:
  // Opens the display; connected() is false when there is none.
  X11Windows();
  ~X11Windows();
  X11Windows(const X11Windows&) = delete;
  X11Windows& operator=(const X11Windows&) = delete;

  bool connected() const;
  // A top-level window of process `pid` titled `title` (0: none).
  unsigned long find(pid_t pid, const std::string& title);
  // Mapped and viewable on the screen.
  bool viewable(unsigned long window);
  // Asks the window's client to close it, as a window manager's close button does.
  void request_close(unsigned long window);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmar::hosts::gtk
