/*
 * Opens an Xlib connection of its own and installs an error handler that ignores X errors until
 * the destructor restores the previous one. find walks the root window's direct children and
 * matches each child's _NET_WM_PID property and then its WM_NAME. viewable reads a window's map
 * state, and request_close sends it the WM_DELETE_WINDOW message. Without a display, every query
 * returns 0 or false and request_close does nothing.
 */
#include "x11_windows.h"

#include <optional>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace quillmar::hosts::gtk {
namespace {

// Another process's window may go at any moment; a request about it then fails
// instead of ending the test process.
int ignore_x_errors(Display*, XErrorEvent*) {
  // Xlib does not use the return value. Because the handler does not exit, the failed request
  // simply reports failure.
  return 0;
}

// Reads one 32-bit CARDINAL. On the client side Xlib stores format-32 data as longs, hence the
// unsigned long read. A missing property or a different type or count gives nullopt.
std::optional<unsigned long> window_pid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) != Success ||
      data == nullptr) {
    return std::nullopt;
  }
  std::optional<unsigned long> pid;
  if (type == XA_CARDINAL && format == 32 && count == 1)
    pid = *reinterpret_cast<unsigned long*>(data);
  // The data is freed even when its type did not match.
  XFree(data);
  return pid;
}

}  // namespace

struct X11Windows::Impl {
  Display* display = nullptr;
  // The previous handler is kept so the destructor can put it back.
  XErrorHandler previous = nullptr;
};

X11Windows::X11Windows() : impl_(std::make_unique<Impl>()) {
  impl_->display = XOpenDisplay(nullptr);
  if (impl_->display != nullptr)
    impl_->previous = XSetErrorHandler(ignore_x_errors);
}

X11Windows::~X11Windows() {
  if (impl_->display != nullptr) {
    XSetErrorHandler(impl_->previous);
    XCloseDisplay(impl_->display);
  }
}

bool X11Windows::connected() const {
  return impl_->display != nullptr;
}

unsigned long X11Windows::find(pid_t pid, const std::string& title) {
  Display* display = impl_->display;
  if (display == nullptr)
    return 0;
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // A zero result from XQueryTree means failure, so the search returns 0.
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
    return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    // A window without the PID property yields nullopt, which never equals a pid, so it is
    // skipped.
    if (window_pid(display, children[i]) != static_cast<unsigned long>(pid))
      continue;
    char* name = nullptr;
    if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
      if (title == name)
        found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr)
    XFree(children);
  return found;
}

bool X11Windows::viewable(unsigned long window) {
  XWindowAttributes attributes{};
  // A window that has already gone makes XGetWindowAttributes return 0, and the result is false.
  return impl_->display != nullptr &&
         XGetWindowAttributes(impl_->display, window, &attributes) != 0 &&
         attributes.map_state == IsViewable;
}

void X11Windows::request_close(unsigned long window) {
  Display* display = impl_->display;
  if (display == nullptr)
    return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  // Follows the ICCCM layout: the protocol atom in l[0] and the time in l[1]. XFlush sends the
  // event at once, because nothing else on this connection would flush it.
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

}  // namespace quillmar::hosts::gtk
