/*
 * Builds one GTK toplevel window around a WebKit web view that shows the program's own pages, and
 * connects the signals that turn window and page events into calls on WindowCallbacks. The
 * constructor first builds the window from the config, then the web view with its content manager,
 * injected start script and message handler, then drop handling if enabled, and only then loads
 * the page. Every handler gets the WebWindow as user data and reaches the core only through
 * callbacks_, copying that shared pointer first so a callback that destroys the window does not
 * free the callbacks it is running. Page messages are answered through a PendingReply that is
 * always sent and released on the main thread.
 */
#include "hosts/gtk/web_window.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <nlohmann/json.hpp>

#include "hosts/gtk/glib_util.h"
#include "support/logging.h"

namespace quillmar::hosts::gtk {
namespace {

// Must match the detail in the "script-message-with-reply-received::quillmar" signal connected in
// build_web_view, or no message reaches on_script_message.
constexpr char kMessageHandler[] = "quillmar";
// Only the first occurrence in the page script is replaced, by the label as a quoted JavaScript
// string.
constexpr std::string_view kLabelPlaceholder = "__QUILLMAR_WINDOW_LABEL__";

auto log() {
  return support::logger(support::targets::kShell);
}

// Rounds to whole pixels and clamps to 1..100000, so GTK never gets a zero, negative or huge size:
// 0.4 gives 1, 799.6 gives 800.
int pixels(double logical) {
  return static_cast<int>(std::clamp(std::lround(logical), 1L, 100000L));
}

// A JavaScript string literal holding `text` (ASCII only, so no line terminator or
// quote can end it early).
std::string js_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

// A reply the page waits for. WebKit objects are touched on the main thread only, so
// the reply is sent and released there.
class PendingReply {
 public:
  // Takes its own references on the reply and the JS context so both outlive the signal handler;
  // the destructor drops them.
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  // The text goes in as bytes with an explicit length, so it is not cut at an embedded NUL; the JS
  // string is the value the page's message resolves with.
  void send(const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    JSCValue* value = jsc_value_new_string_from_bytes(context_, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The deleter remembers the creating thread (the main thread); if the last owner lets go on
// another thread, the delete is posted to the main loop so the WebKit unrefs in the destructor
// still run on the main thread.
std::shared_ptr<PendingReply> pending_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  return std::shared_ptr<PendingReply>(new PendingReply(reply, context),
                                       [main = std::this_thread::get_id()](PendingReply* pending) {
                                         if (std::this_thread::get_id() == main)
                                           delete pending;
                                         else
                                           post_to_main_loop([pending] { delete pending; });
                                       });
}

std::string transport_script(std::string script, const std::string& label) {
  const auto at = script.find(kLabelPlaceholder);
  if (at != std::string::npos)
    script.replace(at, kLabelPlaceholder.size(), js_string(label));
  return script;
}

}  // namespace

WebWindow::WebWindow(const shell::WindowConfig& config, WebContext& context,
                     const std::string& page_script, WindowCallbacks callbacks)
    : label_(config.label),
      resizable_(config.resizable),
      callbacks_(std::make_shared<const WindowCallbacks>(std::move(callbacks))) {
  // The window must exist first: build_web_view adds the view into window_, and connect_drops
  // needs view_.
  build_window(config);
  build_web_view(config, context, transport_script(page_script, config.label));
  if (config.drag_drop_enabled)
    connect_drops();

  // Hidden windows exist natively from the start, as the configured overlay does.
  gtk_widget_realize(window_);
  // Realized before loading so the window exists natively even when it stays hidden.
  webkit_web_view_load_uri(web_view(), page_url(config.url).c_str());
  // focus() alone would do nothing for a hidden window, so it is only asked for after showing.
  if (config.visible) {
    gtk_widget_show(window_);
    if (config.focus)
      focus();
  }
}

WebWindow::~WebWindow() {
  // The idle source dereferences this, so it is removed before anything else.
  if (leave_source_ != 0)
    g_source_remove(leave_source_);
  // Disconnecting before gtk_widget_destroy keeps the "destroy" handler from calling the destroyed
  // callback for a window the core closed itself.
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
  g_object_unref(content_);
}

void WebWindow::build_window(const shell::WindowConfig& config) {
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = native();
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_decorated(window, config.decorations);
  gtk_window_set_resizable(window, config.resizable);
  gtk_window_set_deletable(window, config.closable);
  gtk_window_set_keep_above(window, config.always_on_top);
  gtk_window_set_keep_below(window, config.always_on_bottom);
  gtk_window_set_skip_taskbar_hint(window, config.skip_taskbar);
  gtk_window_set_accept_focus(window, config.focusable);
  if (config.visible_on_all_workspaces)
    gtk_window_stick(window);
  // If the screen has no RGBA visual, the window keeps its default visual and only becomes
  // app-paintable.
  if (config.transparent) {
    // An alpha channel for the window and no background of its own: the page shows
    // through where it paints nothing.
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_));
    if (visual != nullptr)
      gtk_widget_set_visual(window_, visual);
    gtk_widget_set_app_paintable(window_, TRUE);
  }

  // A bound given for only one side leaves the other open: max_width 800 alone gives a maximum of
  // 800 by G_MAXINT16, and a lone minimum defaults the other side to 1.
  GdkGeometry limits{};
  int hints = 0;
  if (config.min_width || config.min_height) {
    limits.min_width = config.min_width ? pixels(*config.min_width) : 1;
    limits.min_height = config.min_height ? pixels(*config.min_height) : 1;
    hints |= GDK_HINT_MIN_SIZE;
  }
  if (config.max_width || config.max_height) {
    limits.max_width = config.max_width ? pixels(*config.max_width) : G_MAXINT16;
    limits.max_height = config.max_height ? pixels(*config.max_height) : G_MAXINT16;
    hints |= GDK_HINT_MAX_SIZE;
  }
  if (hints != 0)
    gtk_window_set_geometry_hints(window, nullptr, &limits, static_cast<GdkWindowHints>(hints));

  // Only resizable windows get a default size; fixed windows are sized through
  // set_fixed_inner_size in build_web_view.
  if (config.resizable)
    gtk_window_set_default_size(window, pixels(config.width), pixels(config.height));
  // Centering wins over x and y, and a position needs both coordinates.
  if (config.center)
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  else if (config.x && config.y)
    gtk_window_move(window, pixels(*config.x), pixels(*config.y));
  if (config.maximized)
    gtk_window_maximize(window);
  if (config.fullscreen)
    gtk_window_fullscreen(window);

  g_signal_connect(window_, "delete-event", G_CALLBACK(&WebWindow::on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(&WebWindow::on_destroy), this);
  // iconified_ feeds is_visible and show; FALSE leaves the event to other handlers.
  g_signal_connect(window_, "window-state-event",
                   as_callback([](GtkWidget*, GdkEventWindowState* event, gpointer self) {
                     static_cast<WebWindow*>(self)->iconified_ =
                         (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
                     return FALSE;
                   }),
                   this);
}

void WebWindow::build_web_view(const shell::WindowConfig& config, WebContext& context,
                               const std::string& page_script) {
  // One content manager per window, so the injected script and message handler belong to this
  // window alone.
  content_ = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(page_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  g_signal_connect(content_, "script-message-with-reply-received::quillmar",
                   G_CALLBACK(&WebWindow::on_script_message), this);
  // Registered without a script world name, so the handler sits in the pages' default world.
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kMessageHandler,
                                                                         nullptr);

  view_ = context.new_web_view(content_);
  WebKitSettings* settings = webkit_web_view_get_settings(web_view());
  webkit_settings_set_enable_javascript(settings, !config.javascript_disabled);
  // New windows are refused three ways: no automatic window opening, "create" returning no view,
  // and NEW_WINDOW_ACTION ignored in on_decide_policy.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The pages copy text through the web view's clipboard interface, also after an
  // awaited command rather than straight from a click.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Developer tools stay off when the config leaves them unset.
  webkit_settings_set_enable_developer_extras(settings, config.devtools.value_or(false));
  if (config.user_agent)
    webkit_settings_set_user_agent(settings, config.user_agent->c_str());
  if (config.transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(web_view(), &clear);
  }

  g_signal_connect(view_, "decide-policy", G_CALLBACK(&WebWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&WebWindow::on_load_changed), this);
  g_signal_connect(view_, "create",
                   as_callback([](WebKitWebView*, WebKitNavigationAction*, gpointer) {
                     return static_cast<GtkWidget*>(nullptr);
                   }),
                   this);
  // Every permission the page asks for is denied; TRUE marks the request handled.
  g_signal_connect(view_, "permission-request",
                   as_callback([](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   this);
  // A process stopped through the API is only logged; any other ending reloads the page.
  g_signal_connect(
      view_, "web-process-terminated",
      as_callback([](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self) {
        // A page that crashed or ran out of memory would leave the window blank.
        const bool crashed = reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API;
        log()->warn("The page of window {} ended ({}){}", static_cast<WebWindow*>(self)->label_,
                    crashed ? "crashed" : "stopped", crashed ? "; loading it again" : "");
        if (crashed)
          webkit_web_view_reload(view);
      }),
      this);
  // start_dragging comes as a message after the press; the press it belongs to is
  // kept here.
  g_signal_connect(view_, "button-press-event",
                   as_callback([](GtkWidget*, GdkEventButton* event, gpointer self) {
                     // Only a single primary press is kept, not double-click events, and
                     // start_dragging consumes it.
                     if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
                       static_cast<WebWindow*>(self)->last_press_ =
                           Press{event->button, event->x_root, event->y_root, event->time};
                     return FALSE;
                   }),
                   this);

  // The view sits in a box so fixed-size windows can be sized by the box's inner size.
  box_ = quirks::new_content_box();
  gtk_container_add(GTK_CONTAINER(box_), view_);
  gtk_container_add(GTK_CONTAINER(window_), box_);
  if (!config.resizable)
    quirks::set_fixed_inner_size(native(), box_, pixels(config.width), pixels(config.height));
  gtk_widget_show(view_);
  gtk_widget_show(box_);
}

void WebWindow::connect_drops() {
  // Copies callbacks_ like the other handlers, because the drag_drop callback may destroy the
  // window.
  drops_ = std::make_unique<DropTracker>([this](const shell::DragDropEvent& event) {
    auto callbacks = callbacks_;
    if (callbacks->drag_drop)
      callbacks->drag_drop(event);
  });
  g_signal_connect(
      view_, "drag-motion",
      as_callback([](GtkWidget*, GdkDragContext* context, gint x, gint y, guint, gpointer data) {
        auto* self = static_cast<WebWindow*>(data);
        // A new drag context marks a new drag, so the tracker is started once per drag, then fed
        // every motion.
        if (context != self->drag_context_) {
          self->drag_context_ = context;
          self->drops_->start();
        }
        self->drops_->motion(x, y);
        return FALSE;
      }),
      this);
  g_signal_connect(view_, "drag-data-received",
                   as_callback([](GtkWidget*, GdkDragContext*, gint, gint,
                                  GtkSelectionData* selection, guint, guint, gpointer data) {
                     GCharPtr target(gdk_atom_name(gtk_selection_data_get_target(selection)));
                     // Only URI-list data is turned into file paths; other targets are ignored.
                     if (g_strcmp0(target.get(), "text/uri-list") != 0)
                       return;
                     gchar** uris = gtk_selection_data_get_uris(selection);
                     static_cast<WebWindow*>(data)->drops_->data(file_paths_from_uris(uris));
                     g_strfreev(uris);
                   }),
                   this);
  g_signal_connect(view_, "drag-leave",
                   as_callback([](GtkWidget*, GdkDragContext*, guint, gpointer data) {
                     auto* self = static_cast<WebWindow*>(data);
                     self->drops_->leave();
                     // The tracker hears the leave at once; settle_leave waits for an idle turn of
                     // the main loop, and at most one such source is pending, held in
                     // leave_source_ so the destructor can remove it.
                     if (self->leave_source_ == 0) {
                       self->leave_source_ = g_idle_add(
                           +[](gpointer data) {
                             auto* self = static_cast<WebWindow*>(data);
                             self->leave_source_ = 0;
                             self->drops_->settle_leave();
                             return G_SOURCE_REMOVE;
                           },
                           self);
                     }
                   }),
                   this);
  g_signal_connect(
      view_, "drag-drop",
      as_callback([](GtkWidget*, GdkDragContext*, gint x, gint y, guint, gpointer data) {
        static_cast<WebWindow*>(data)->drops_->drop(x, y);
        return FALSE;
      }),
      this);
}

gboolean WebWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  // The label comes from the web view that sent the message, never from the page.
  const char* uri = webkit_web_view_get_uri(self->web_view());
  // A page counts as local only while the view's current address is one of the program's pages; a
  // null address makes the caller remote.
  shell::Caller caller{self->label_, uri != nullptr && is_page_url(uri) ? shell::Origin::kLocal
                                                                        : shell::Origin::kRemote};
  std::string message;
  // A message that is not a string reaches the core as an empty string.
  if (jsc_value_is_string(value)) {
    GCharPtr text(jsc_value_to_string(value));
    message = text.get();
  }
  auto pending = pending_reply(reply, jsc_value_get_context(value));
  // respond may run on any thread; it posts the send to the main loop, and the shared PendingReply
  // lives until the posted task and every copy of respond are gone.
  auto respond = [pending](std::string text) {
    post_to_main_loop([pending, text = std::move(text)] { pending->send(text); });
  };
  // Held here: the message may close this window.
  auto callbacks = self->callbacks_;
  callbacks->message(caller, std::move(message), std::move(respond));
  return TRUE;
}

gboolean WebWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<WebWindow*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // Only the program's own pages may be navigated to; a null address is refused as well.
      if (uri != nullptr && is_page_url(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        log()->debug("Window {} refused to leave the program's pages for {}", self->label_,
                     uri != nullptr ? uri : "");
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing the pages get is a download.
      if (!webkit_response_policy_decision_is_mime_type_supported(
              WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
  }
  // Any other decision type gets WebKit's default.
  return FALSE;
}

void WebWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // Fires once per committed document, including the reload after a crashed web process.
  if (event != WEBKIT_LOAD_COMMITTED)
    return;
  auto callbacks = static_cast<WebWindow*>(data)->callbacks_;
  if (callbacks->page_loaded)
    callbacks->page_loaded();
}

gboolean WebWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Held here: the core may close (and so destroy) the window right away.
  auto callbacks = static_cast<WebWindow*>(data)->callbacks_;
  if (callbacks->close_requested)
    callbacks->close_requested();
  // TRUE stops GTK's default destroy, so the window stays until the core closes it.
  return TRUE;
}

void WebWindow::on_destroy(GtkWidget*, gpointer data) {
  auto callbacks = static_cast<WebWindow*>(data)->callbacks_;
  if (callbacks->destroyed)
    callbacks->destroyed();
}

void WebWindow::show() {
  // A minimised window is restored first, since showing alone would leave it minimised; the
  // position hide saved in position_ is reused.
  if (iconified_)
    gtk_window_deiconify(native());
  quirks::show_at_kept_position(native(), position_);
}

void WebWindow::hide() {
  quirks::hide_keeping_position(native(), position_);
}

void WebWindow::focus() {
  // A hidden window is not shown by focusing it.
  if (!gtk_widget_get_visible(window_))
    return;
  quirks::present_with_server_time(native());
  gtk_widget_grab_focus(view_);
}

void WebWindow::minimize() {
  gtk_window_iconify(native());
}

void WebWindow::set_size(double width, double height) {
  // A fixed-size window is resized by its box, because gtk_window_resize would not apply to it.
  if (resizable_)
    gtk_window_resize(native(), pixels(width), pixels(height));
  else
    quirks::set_fixed_inner_size(native(), box_, pixels(width), pixels(height));
}

support::Result<void> WebWindow::start_dragging() {
  // Each press allows one drag: the press is cleared, so a second call without a new press fails.
  if (!last_press_)
    return support::fail("no pointer press to move the window with");
  const Press press = *last_press_;
  last_press_.reset();
  // The root coordinates are truncated to whole pixels for GTK.
  gtk_window_begin_move_drag(native(), static_cast<gint>(press.button),
                             static_cast<gint>(press.x_root), static_cast<gint>(press.y_root),
                             press.time);
  return {};
}

void WebWindow::toggle_maximize() {
  if (gtk_window_is_maximized(native()))
    gtk_window_unmaximize(native());
  else
    gtk_window_maximize(native());
}

bool WebWindow::is_visible() const {
  // A minimised window counts as hidden even though its widget stays visible.
  return gtk_widget_get_visible(window_) && !iconified_;
}

void WebWindow::deliver(const std::string& message) {
  // The guard makes the call a no-op on a page without the transport, and js_string keeps the
  // message one literal whatever it contains.
  const std::string script = "window.__quillmarTransport && window.__quillmarTransport.receive(" +
                             js_string(message) + ");";
  // No callback is passed, so the script's result and any error are dropped.
  webkit_web_view_evaluate_javascript(web_view(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace quillmar::hosts::gtk
