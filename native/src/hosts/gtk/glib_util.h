#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include <glib-object.h>

namespace quillmar::hosts::gtk {

// Owning pointers for GLib types, released on scope exit.
struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr)
      g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr)
      g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

// A signal handler from a lambda without captures (G_CALLBACK is a macro, which
// splits a lambda's body at its commas).
template <class F>
GCallback as_callback(F handler) {
  return reinterpret_cast<GCallback>(+handler);
}

// Runs `fn` later on the thread of GLib's default main loop (the main thread); any
// thread. Posts at the same priority run in the order they were made.
void post_to_main_loop(std::function<void()> fn);

// A bound on a wait as the messages about it say it: "5 s", "250 ms".
inline std::string duration_text(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0)
    return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

// A bound on a D-Bus call in GDBus's unit: at least 1 ms, as 0 and -1 mean "the
// default 25 s".
inline gint dbus_timeout(std::chrono::milliseconds duration) {
  return static_cast<gint>(
      std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, G_MAXINT));
}

// The message of a GLib error, or `fallback` when there is none.
inline std::string error_text(const GError* error, const char* fallback) {
  return error != nullptr && error->message != nullptr ? error->message : fallback;
}

}  // namespace quillmar::hosts::gtk
