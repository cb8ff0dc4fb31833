#include "hosts/gtk/glib_util.h"

#include <exception>

#include "support/logging.h"

namespace quillmar::hosts::gtk {

void post_to_main_loop(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) {
        // Nothing thrown may unwind through GLib's C frames: that would end the program.
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (const std::exception& e) {
          support::logger(support::targets::kShell)->error("Main-thread work failed: {}", e.what());
        }
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillmar::hosts::gtk
