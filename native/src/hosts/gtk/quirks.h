#pragma once

#include <gtk/gtk.h>

// Workarounds for GTK 3 and WebKitGTK behaviour, each in one place with the reason and
// the condition for removing it.
namespace quillmar::hosts::gtk::quirks {

// Before gtk_init: X11 first (XWayland where both exist), as Wayland gives ordinary
// clients neither global positions nor keep-above. Remove when the overlay can be
// placed and kept above through a Wayland protocol every desktop offers.
void prefer_x11_backend();

// A window the user may not resize takes its content's natural size in GTK 3
// (gtk_window_resize has no effect on it), and a web view's natural size is the size
// of its document, which never shrinks below the view's current size. So the web
// view sits in a container whose size is its own size request alone, and the inner
// size of such a window is set as that request. Remove with a move to GTK 4, where a
// window's default size applies whether or not it is resizable.
GtkWidget* new_content_box();
void set_fixed_inner_size(GtkWindow* window, GtkWidget* content_box, int width, int height);

// GTK 3 forgets a toplevel's position when it is hidden and lets the window manager
// place it anew on the next show; the position is kept across hide and show here.
// Remove when GTK keeps the position of an unmapped window itself.
struct SavedPosition {
  bool saved = false;
  int x = 0;
  int y = 0;
};
void hide_keeping_position(GtkWindow* window, SavedPosition& position);
void show_at_kept_position(GtkWindow* window, const SavedPosition& position);

// Focus asked for by a tray click or a command comes without an input event; X11
// window managers refuse to raise a window for a present without a timestamp
// (focus-stealing prevention), so the X server's current time is used. Remove with
// X11 support, as Wayland activation works through tokens instead.
void present_with_server_time(GtkWindow* window);

}  // namespace quillmar::hosts::gtk::quirks
