/*
 * Carries the shell core on GTK: a table of WebWindows keyed by label receives the core's window
 * operations, and attach builds the web context, tray and notifier that windows, the tray and
 * notifications need. Until attach runs, create_window, create_tray_icon, set_tray_menu and
 * show_notification fail. The core is held weakly everywhere, so each window callback and asset
 * request locks it first and does nothing, or fails, once it is gone. A window leaves the table
 * either through close_window or through its own destroyed callback.
 */
#include "hosts/gtk/gtk_platform.h"

#include <cstdio>
#include <cstdlib>

#include "hosts/gtk/desktop.h"
#include "hosts/gtk/file_dialogs.h"
#include "hosts/gtk/glib_util.h"
#include "hosts/gtk/transport.h"
#include "hosts/gtk/tray_icon_file.h"
#include "platform/app_dirs.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::hosts::gtk {
namespace {

auto log() {
  return support::logger(support::targets::kShell);
}

}  // namespace

GtkPlatform::GtkPlatform(GtkPlatformOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {}

GtkPlatform::~GtkPlatform() {
  // Destroys every window while the web context, the tray and the other members are still alive.
  windows_.clear();
}

void GtkPlatform::attach(const std::shared_ptr<shell::Core>& core) {
  core_ = core;
  const auto& context = core->context();
  // The transport script followed by the core's page object, joined by a newline; every window
  // created afterwards gets this text.
  page_script_ = std::string(shell::embedded_file(transport_files(), "transport.js")) + "\n" +
                 core->page_object_script();

  // Windows without an icon of their own show the program's default icon.
  const shell::Icon& icon = context.default_window_icon;
  if (icon.rgba != nullptr)
    gtk_window_set_default_icon(icon_pixbuf(icon).get());

  auto data_dir = app_data_dir();
  // A data folder that cannot be created counts as missing: its creation error replaces the path,
  // so the warning below reports it.
  if (data_dir) {
    if (auto made = support::create_private_dir(*data_dir); !made)
      data_dir = std::unexpected(made.error());
  }
  std::optional<std::filesystem::path> website_data;
  std::filesystem::path tray_folder;
  if (data_dir) {
    website_data = *data_dir;
    tray_folder = *data_dir / "tray";
  } else {
    log()->warn("No application-data folder: {}", data_dir.error().message());
    // Without a data folder the web context keeps no website data and the tray image goes to a
    // private temporary folder, or to an empty path if that folder could not be made either.
    auto temp = tray_temp_.get();
    tray_folder = temp ? *temp : std::filesystem::path();
  }
  // The asset handler holds the core weakly, so a request that arrives while the program ends gets
  // an error rather than a dangling core.
  std::weak_ptr<shell::Core> weak = core_;
  web_context_ = std::make_unique<WebContext>(website_data, [weak](std::string_view path) {
    if (auto core = weak.lock())
      return core->serve(path);
    return shell::Result<shell::ServedAsset>(support::fail("the program is ending"));
  });
  tray_ = std::make_unique<Tray>(tray_folder);
  notifier_ = std::make_unique<Notifier>(context.package.name);
}

void GtkPlatform::post(std::function<void()> fn) {
  post_to_main_loop(std::move(fn));
}

bool GtkPlatform::is_main_thread() const {
  // main_thread_ is the thread that constructed the platform, which is why it must be built on the
  // main thread.
  return std::this_thread::get_id() == main_thread_;
}

WebWindow* GtkPlatform::find(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

shell::Result<void> GtkPlatform::with_window(std::string_view label,
                                             void (WebWindow::*operation)()) {
  WebWindow* window = find(label);
  if (window == nullptr)
    return shell::window_not_found(label);
  (window->*operation)();
  return {};
}

shell::Result<void> GtkPlatform::create_window(const shell::WindowConfig& config) {
  // Labels are unique: a second window with the same label is refused, and the check on
  // web_context_ tells whether attach has run.
  if (find(config.label) != nullptr)
    return support::fail("a window with the label " + config.label + " already exists");
  if (!web_context_)
    return support::fail("the platform has no core attached");

  const std::string label = config.label;
  std::weak_ptr<shell::Core> weak = core_;
  WindowCallbacks callbacks;
  callbacks.message = [weak](const shell::Caller& caller, std::string message,
                             std::function<void(std::string)> reply) {
    if (auto core = weak.lock())
      core->handle_message(caller, message, std::move(reply));
  };
  callbacks.close_requested = [weak, label] {
    if (auto core = weak.lock())
      core->request_close(label);
  };
  // Captures this, which the destructor keeps valid by destroying the windows first; the entry
  // leaves the table before the core learns of the destruction.
  callbacks.destroyed = [this, weak, label] {
    windows_.erase(label);
    if (auto core = weak.lock())
      core->window_destroyed(label);
  };
  callbacks.page_loaded = [weak, label] {
    if (auto core = weak.lock())
      core->page_loaded(label);
  };
  callbacks.drag_drop = [weak, label](const shell::DragDropEvent& event) {
    if (auto core = weak.lock())
      core->drag_drop(label, event);
  };
  windows_.emplace(label, std::make_unique<WebWindow>(config, *web_context_, page_script_,
                                                      std::move(callbacks)));
  return {};
}

shell::Result<void> GtkPlatform::show_window(std::string_view label) {
  return with_window(label, &WebWindow::show);
}

shell::Result<void> GtkPlatform::hide_window(std::string_view label) {
  return with_window(label, &WebWindow::hide);
}

shell::Result<void> GtkPlatform::focus_window(std::string_view label) {
  return with_window(label, &WebWindow::focus);
}

shell::Result<void> GtkPlatform::minimize_window(std::string_view label) {
  return with_window(label, &WebWindow::minimize);
}

shell::Result<void> GtkPlatform::toggle_maximize(std::string_view label) {
  return with_window(label, &WebWindow::toggle_maximize);
}

shell::Result<void> GtkPlatform::close_window(std::string_view label) {
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  // Out of the table first: destroying the window reports nothing back.
  auto window = std::move(it->second);
  windows_.erase(it);
  window.reset();
  return {};
}

shell::Result<void> GtkPlatform::set_window_size(std::string_view label, double width,
                                                 double height) {
  WebWindow* window = find(label);
  if (window == nullptr)
    return shell::window_not_found(label);
  window->set_size(width, height);
  return {};
}

shell::Result<void> GtkPlatform::start_dragging(std::string_view label) {
  WebWindow* window = find(label);
  if (window == nullptr)
    return shell::window_not_found(label);
  return window->start_dragging();
}

shell::Result<bool> GtkPlatform::is_window_visible(std::string_view label) {
  WebWindow* window = find(label);
  if (window == nullptr)
    return shell::window_not_found(label);
  // The bool converts to a successful Result.
  return window->is_visible();
}

void GtkPlatform::deliver(std::string_view label, const std::string& message) {
  // A message for a label with no window is dropped without an error.
  if (WebWindow* window = find(label))
    window->deliver(message);
}

shell::Result<void> GtkPlatform::create_tray_icon(const shell::TrayIconOptions& options) {
  if (!tray_)
    return support::fail("the platform has no core attached");
  return tray_->create(options);
}

shell::Result<void> GtkPlatform::set_tray_menu(std::string_view id, const shell::Menu& menu) {
  if (!tray_)
    return support::fail("tray icon not found: " + std::string(id));
  return tray_->set_menu(id, menu);
}

void GtkPlatform::show_notification(const std::string& title, const std::string& body,
                                    std::function<void(shell::Result<void>)> done) {
  // Without an attached core, done runs at once with the failure instead of later.
  if (!notifier_)
    return done(support::fail("the platform has no core attached"));
  notifier_->show(title, body, std::move(done));
}

void GtkPlatform::pick_files(const shell::FileDialogOptions& options,
                             std::function<void(shell::FileDialogAnswer)> done) {
  gtk::pick_files(options, std::move(done));
}

shell::Result<void> GtkPlatform::write_clipboard_text(const std::string& text) {
  return gtk::write_clipboard_text(text);
}

shell::Result<void> GtkPlatform::open_url(const std::string& url) {
  return open_with_default_handler(url);
}

shell::Result<void> GtkPlatform::shell_open(const std::string& target) {
  return open_with_default_handler(target);
}

shell::Result<void> GtkPlatform::relaunch() {
  // In GtkHost this releases the single-instance bus name, so the new process started by
  // relaunch_program can take it.
  if (options_.before_relaunch)
    options_.before_relaunch();
  return relaunch_program(options_.argv);
}

shell::Result<std::filesystem::path> GtkPlatform::app_data_dir() {
  return platform::app_data_dir(options_.env);
}

void GtkPlatform::exit(int code) {
  // _Exit skips destructors and atexit handlers, so C streams are flushed by hand to keep buffered
  // output; windows, the tray and locks are not torn down.
  std::fflush(nullptr);
  std::_Exit(code);
}

GtkWindow* GtkPlatform::native_window(std::string_view label) const {
  WebWindow* window = find(label);
  return window == nullptr ? nullptr : window->native();
}

WebKitWebView* GtkPlatform::web_view(std::string_view label) const {
  WebWindow* window = find(label);
  return window == nullptr ? nullptr : window->web_view();
}

}  // namespace quillmar::hosts::gtk
