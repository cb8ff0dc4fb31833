#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/window_config.h"
#include "support/error.h"
#include "support/main_thread.h"

namespace quillmar::shell {

// The failure of an operation on a window that does not exist; the same text on every
// host.
inline std::unexpected<support::Error> window_not_found(std::string_view label) {
  return support::fail("window not found: " + std::string(label));
}

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "txt"
};

struct FileDialogOptions {
  std::string title;
  bool multiple = false;
  bool directory = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The chosen paths, or nullopt when the user cancelled.
using FileDialogAnswer = Result<std::optional<std::vector<std::string>>>;

// What a host provides to the shell core: its main loop and the platform's windows,
// tray, dialogs and desktop services. Everything but post(), is_main_thread(),
// app_data_dir() and exit() is called on the main thread only.
class Platform : public support::MainThread {
 public:
  // ----- windows, by label -----
  // Creates the window with the page `config.url` of the asset table. The core keeps
  // at most one window per label.
  virtual Result<void> create_window(const WindowConfig& config) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> minimize_window(std::string_view label) = 0;
  // Destroys the window now (no close request; the core has made it already).
  virtual Result<void> close_window(std::string_view label) = 0;
  // The inner size in logical pixels.
  virtual Result<void> set_window_size(std::string_view label, double width, double height) = 0;
  // Starts moving the window with the pointer (the primary button is down).
  virtual Result<void> start_dragging(std::string_view label) = 0;
  // Maximizes or restores; the core calls it for resizable windows only.
  virtual Result<void> toggle_maximize(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  // Hands a message of the page protocol (JSON text) to the page of the window.
  virtual void deliver(std::string_view label, const std::string& message) = 0;

  // ----- tray: the host keeps the options and calls their handlers on the main thread
  virtual Result<void> create_tray_icon(const TrayIconOptions& options) = 0;
  virtual Result<void> set_tray_menu(std::string_view id, const Menu& menu) = 0;

  // ----- desktop -----
  // Sends a desktop notification without waiting for the notification service;
  // `done` runs once, on the main thread, with the outcome.
  virtual void show_notification(const std::string& title, const std::string& body,
                                 std::function<void(Result<void>)> done) = 0;
  // Opens the file (or folder) picker without blocking the loop; `done` runs once, on
  // the main thread.
  virtual void pick_files(const FileDialogOptions& options,
                          std::function<void(FileDialogAnswer)> done) = 0;
  virtual Result<void> write_clipboard_text(const std::string& text) = 0;
  // The address in the default browser (already checked against the opener's scope).
  virtual Result<void> open_url(const std::string& url) = 0;
  // The system's open operation for an address or path (already checked).
  virtual Result<void> shell_open(const std::string& target) = 0;
  // Starts the program again and ends this process; returns only on failure.
  virtual Result<void> relaunch() = 0;

  // ----- any thread -----
  virtual Result<std::filesystem::path> app_data_dir() = 0;
  [[noreturn]] virtual void exit(int code) = 0;
};

}  // namespace quillmar::shell
