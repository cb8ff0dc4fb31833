#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "hosts/gtk/drop_tracker.h"
#include "hosts/gtk/quirks.h"
#include "hosts/gtk/web_context.h"
#include "shell/core.h"
#include "shell/window_config.h"

namespace quillmar::hosts::gtk {

// What a window reports. Each runs on the main thread; a window may be destroyed
// inside any of them.
struct WindowCallbacks {
  // One message of the page protocol; `reply` is called once, from any thread.
  std::function<void(const shell::Caller& caller, std::string message,
                     std::function<void(std::string)> reply)>
      message;
  // The user asked to close the window (it stays open until the core closes it).
  std::function<void()> close_requested;
  // The window went away without being closed by the core.
  std::function<void()> destroyed;
  // A new document was committed in the web view.
  std::function<void()> page_loaded;
  // Files dragged over or dropped on a window that takes drops.
  std::function<void(const shell::DragDropEvent&)> drag_drop;
};

// One toplevel window with its web view, built from a window record: our page loaded
// from the custom scheme, the transport and page object injected at document start,
// the page's messages answered through the script message handler "quillmar",
// navigation away from our pages and new windows refused. Main thread only.
class WebWindow {
 public:
  // `page_script` runs before every script of every page of the window.
  WebWindow(const shell::WindowConfig& config, WebContext& context, const std::string& page_script,
            WindowCallbacks callbacks);
  // Destroys the native window; no callback runs from here on.
  ~WebWindow();
  WebWindow(const WebWindow&) = delete;
  WebWindow& operator=(const WebWindow&) = delete;

  void show();
  void hide();
  void focus();
  void minimize();
  // The inner size in logical pixels; also for windows the user may not resize.
  void set_size(double width, double height);
  support::Result<void> start_dragging();
  void toggle_maximize();
  // Shown and not minimised.
  bool is_visible() const;
  // Hands a native-to-page message of the protocol to the page.
  void deliver(const std::string& message);

  GtkWindow* native() const { return GTK_WINDOW(window_); }
  WebKitWebView* web_view() const { return WEBKIT_WEB_VIEW(view_); }

 private:
  struct Press {
    guint button;
    double x_root;
    double y_root;
    guint32 time;
  };

  void build_window(const shell::WindowConfig& config);
  void build_web_view(const shell::WindowConfig& config, WebContext& context,
                      const std::string& page_script);
  void connect_drops();

  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);

  std::string label_;
  bool resizable_ = true;
  std::shared_ptr<const WindowCallbacks> callbacks_;
  GtkWidget* window_ = nullptr;
  GtkWidget* box_ = nullptr;
  GtkWidget* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  quirks::SavedPosition position_;
  bool iconified_ = false;
  std::optional<Press> last_press_;
  std::unique_ptr<DropTracker> drops_;
  GdkDragContext* drag_context_ = nullptr;
  guint leave_source_ = 0;
};

}  // namespace quillmar::hosts::gtk
