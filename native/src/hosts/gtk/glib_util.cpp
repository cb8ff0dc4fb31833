#include "hosts/gtk/glib_util.h"

namespace quillmar::hosts::gtk {

void post_to_main_loop(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      +[](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace quillmar::hosts::gtk
