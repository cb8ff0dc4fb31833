#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "shell/shell.h"
#include "shell/window_config.h"

namespace quillmar::shell {

class Core;

// The Shell of the native side, on top of the core and its host's platform. Any
// thread: window, tray, dialog and clipboard work is carried over to the main thread
// and waited for (inline when already there); notifications are only posted there.
class CoreShell final : public Shell {
 public:
  explicit CoreShell(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  Result<void> emit(std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view label) override;
  Result<void> create_window(const WindowOptions& options) override;
  Result<void> show_window(std::string_view label) override;
  Result<void> hide_window(std::string_view label) override;
  Result<void> focus_window(std::string_view label) override;
  Result<void> minimize_window(std::string_view label) override;
  Result<bool> is_window_visible(std::string_view label) override;
  Result<void> on_window_event(std::string_view label, WindowEventHandler handler) override;
  Result<void> create_tray_icon(TrayIconOptions options) override;
  bool has_tray_icon(std::string_view id) override;
  Result<void> set_tray_menu(std::string_view id, Menu menu) override;
  std::optional<Icon> default_window_icon() override;
  void show_notification(std::string title, std::string body, NotificationFailed failed) override;
  Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  Result<void> write_clipboard_text(const std::string& text) override;
  Result<std::filesystem::path> app_data_dir() override;
  void on_second_start(std::function<void()> handler) override;
  void on_exit(std::function<void()> cleanup) override;
  [[noreturn]] void exit(int code) override;

 private:
  // Runs `fn` on the main thread with the window's existence checked first.
  Result<void> on_window(std::string_view label,
                         Result<void> (*operation)(Core&, std::string_view));

  std::shared_ptr<Core> core_;
  std::mutex trays_mutex_;
  std::set<std::string, std::less<>> trays_;
};

// A window opened on request: the shell's defaults with the options' label, page,
// title, inner size, resizability and centring.
WindowConfig window_config_for(const WindowOptions& options);

}  // namespace quillmar::shell
