#pragma once

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/platform.h"

namespace quillmar::testing {

// A Platform that records every operation ("set_window_size overlay 390x120") and
// keeps windows as plain state. Its main thread is whichever thread calls
// run_posted(): posts queue up until a test runs them. Thread-safe.
class FakePlatform final : public shell::Platform {
 public:
  struct Window {
    shell::WindowConfig config;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    double width = 0;
    double height = 0;
  };

  FakePlatform();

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

  // ----- test controls -----
  // Makes the calling thread the main thread and runs what was posted, in order.
  std::size_t run_posted();
  void set_app_data_dir(std::filesystem::path dir);
  // The next picker answers this (otherwise: cancelled).
  void queue_dialog_answer(shell::FileDialogAnswer answer);

  std::vector<std::string> operations() const;
  void clear_operations();
  // Messages delivered to the window's page, in order.
  std::vector<std::string> delivered(const std::string& label) const;
  std::optional<Window> window(const std::string& label) const;
  std::vector<shell::FileDialogOptions> dialogs() const;

 private:
  // Records "<operation> <label>[ <detail>]" and applies `effect` to the window.
  shell::Result<void> window_op(std::string_view label, const std::string& operation,
                                const std::function<void(Window&)>& effect,
                                const std::string& detail = {});

  mutable std::mutex mutex_;
  std::thread::id main_thread_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> operations_;
  std::map<std::string, Window, std::less<>> windows_;
  std::map<std::string, std::vector<std::string>, std::less<>> delivered_;
  std::deque<shell::FileDialogAnswer> dialog_answers_;
  std::vector<shell::FileDialogOptions> dialogs_;
  std::filesystem::path app_data_dir_ = "/nonexistent/quillmar-app-data";
};

}  // namespace quillmar::testing
