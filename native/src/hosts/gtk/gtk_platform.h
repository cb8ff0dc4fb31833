#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "hosts/gtk/notifications.h"
#include "hosts/gtk/tray.h"
#include "hosts/gtk/web_context.h"
#include "hosts/gtk/web_window.h"
#include "platform/environment.h"
#include "platform/private_temp_dir.h"
#include "shell/core.h"
#include "shell/platform.h"

namespace quillmar::hosts::gtk {

struct GtkPlatformOptions {
  // Where the application-data folder is found (XDG_DATA_HOME, HOME).
  platform::EnvLookup env = platform::process_env;
  // The program's arguments, for a relaunch.
  std::vector<std::string> argv;
  // Runs right before a relaunch replaces the process (gives up what the new start
  // must find free).
  std::function<void()> before_relaunch;
};

// The shell's platform on GTK 3 and WebKitGTK: windows with web views, the tray
// through AppIndicator, notifications over D-Bus, the desktop's pickers and
// clipboard. Built on the main thread after gtk_init; the main loop is GLib's
// default one.
class GtkPlatform final : public shell::Platform {
 public:
  explicit GtkPlatform(GtkPlatformOptions options);
  ~GtkPlatform() override;
  GtkPlatform(const GtkPlatform&) = delete;
  GtkPlatform& operator=(const GtkPlatform&) = delete;

  // Connects the core whose windows, pages and events this platform carries; once,
  // before the core starts.
  void attach(const std::shared_ptr<shell::Core>& core);

  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;

  shell::Result<void> create_window(const shell::WindowConfig& config) override;
  shell::Result<void> show_window(std::string_view label) override;
  shell::Result<void> hide_window(std::string_view label) override;
  shell::Result<void> focus_window(std::string_view label) override;
  shell::Result<void> minimize_window(std::string_view label) override;
  shell::Result<void> close_window(std::string_view label) override;
  shell::Result<void> set_window_size(std::string_view label, double width, double height) override;
  shell::Result<void> start_dragging(std::string_view label) override;
  shell::Result<void> toggle_maximize(std::string_view label) override;
  shell::Result<bool> is_window_visible(std::string_view label) override;
  void deliver(std::string_view label, const std::string& message) override;
  shell::Result<void> create_tray_icon(const shell::TrayIconOptions& options) override;
  shell::Result<void> set_tray_menu(std::string_view id, const shell::Menu& menu) override;
  void show_notification(const std::string& title, const std::string& body,
                         std::function<void(shell::Result<void>)> done) override;
  void pick_files(const shell::FileDialogOptions& options,
                  std::function<void(shell::FileDialogAnswer)> done) override;
  shell::Result<void> write_clipboard_text(const std::string& text) override;
  shell::Result<void> open_url(const std::string& url) override;
  shell::Result<void> shell_open(const std::string& target) override;
  shell::Result<void> relaunch() override;
  shell::Result<std::filesystem::path> app_data_dir() override;
  [[noreturn]] void exit(int code) override;

  // The native window and web view of a label (nullptr when there is none).
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  Tray& tray() { return *tray_; }

 private:
  WebWindow* find(std::string_view label) const;
  shell::Result<void> with_window(std::string_view label, void (WebWindow::*operation)());
  WebContext& web_context();

  GtkPlatformOptions options_;
  std::thread::id main_thread_;
  std::weak_ptr<shell::Core> core_;
  std::string page_script_;
  std::unique_ptr<WebContext> web_context_;
  std::unique_ptr<Tray> tray_;
  std::unique_ptr<Notifier> notifier_;
  // Where the tray's image goes when there is no application-data folder.
  platform::PrivateTempDir tray_temp_{options_.env};
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;
};

}  // namespace quillmar::hosts::gtk
