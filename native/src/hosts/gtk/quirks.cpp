/*
 * Implements the GTK 3 workarounds declared beside it: a backend preference, a bin whose size is
 * only its size request, a toplevel's position kept across hide and show, and presenting with the
 * X server's time. The content box is meant for set_fixed_inner_size, where its request becomes
 * the window's inner size. hide_keeping_position and show_at_kept_position share one
 * SavedPosition, which only a hide of a visible window fills.
 */
#include "hosts/gtk/quirks.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace quillmar::hosts::gtk::quirks {
namespace {

// A bin whose minimum and natural size are its size request (1 x 1 without one); its
// child gets the whole allocation.
struct ContentBox {
  GtkBin parent;
};
struct ContentBoxClass {
  GtkBinClass parent_class;
};

G_DEFINE_TYPE(ContentBox, content_box, GTK_TYPE_BIN)

void content_box_preferred_width(GtkWidget* widget, gint* minimum, gint* natural) {
  // -1 is GTK's "no request set": an unset or zero request gives 1, and a request of 800 gives 800
  // for both minimum and natural.
  gint width = -1;
  gtk_widget_get_size_request(widget, &width, nullptr);
  *minimum = *natural = width > 0 ? width : 1;
}

void content_box_preferred_height(GtkWidget* widget, gint* minimum, gint* natural) {
  gint height = -1;
  gtk_widget_get_size_request(widget, nullptr, &height);
  *minimum = *natural = height > 0 ? height : 1;
}

void content_box_size_allocate(GtkWidget* widget, GtkAllocation* allocation) {
  // The box keeps its own allocation and hands all of it to the child.
  gtk_widget_set_allocation(widget, allocation);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(widget));
  if (child != nullptr && gtk_widget_get_visible(child)) {
    // Asked first, as GTK requires before an allocation; the answer does not change it.
    GtkRequisition unused;
    gtk_widget_get_preferred_size(child, &unused, nullptr);
    gtk_widget_size_allocate(child, allocation);
  }
}

// These vfuncs take the place of GtkBin's own size methods, so the child's natural size never
// reaches the window.
void content_box_class_init(ContentBoxClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = content_box_preferred_width;
  widget->get_preferred_height = content_box_preferred_height;
  widget->size_allocate = content_box_size_allocate;
}

void content_box_init(ContentBox*) {}

}  // namespace

void prefer_x11_backend() {
  // The "*" lets GDK fall back to any other backend when no X display opens.
  gdk_set_allowed_backends("x11,*");
}

GtkWidget* new_content_box() {
  return GTK_WIDGET(g_object_new(content_box_get_type(), nullptr));
}

void set_fixed_inner_size(GtkWindow* window, GtkWidget* content_box, int width, int height) {
  gtk_widget_set_size_request(content_box, width, height);
  // Shrinking needs the window to give up its old size as well.
  gtk_window_resize(window, width, height);
}

void hide_keeping_position(GtkWindow* window, SavedPosition& position) {
  if (gtk_widget_get_visible(GTK_WIDGET(window))) {
    // Saved only while visible, so hiding an already hidden window keeps the earlier position and
    // does not replace it.
    gtk_window_get_position(window, &position.x, &position.y);
    position.saved = true;
  }
  gtk_widget_hide(GTK_WIDGET(window));
}

void show_at_kept_position(GtkWindow* window, const SavedPosition& position) {
  // A visible window is not moved; a move before the show sets where the window maps.
  if (position.saved && !gtk_widget_get_visible(GTK_WIDGET(window)))
    gtk_window_move(window, position.x, position.y);
  gtk_widget_show(GTK_WIDGET(window));
}

void present_with_server_time(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  // There is no GDK window before realization, and under another backend it is not an X11 window;
  // both cases take the plain present below.
  if (native != nullptr && GDK_IS_X11_WINDOW(native)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(native));
    return;
  }
#endif
  gtk_window_present(window);
}

}  // namespace quillmar::hosts::gtk::quirks
