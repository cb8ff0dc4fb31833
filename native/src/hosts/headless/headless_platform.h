#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/browser.h"
#include "shell/platform.h"
#include "support/json.h"

namespace quillmar::hosts::headless {

// 32 random bytes as 64 hex digits: a window's or the control interface's secret.
std::string random_token();
// Compares a presented token with a secret in constant time.
bool same_token(std::string_view presented, std::string_view secret);

// One connected event stream of a window's page.
struct EventStream {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> messages;
  bool closed = false;

  // Ends the stream once the messages still queued have gone out.
  void close();
  // Ends the stream at once, dropping what is queued.
  void drop();
};

// The platform of the test host: windows are records, every operation is written to
// a log that tests read, pickers answer from a scripted queue, and pages receive their
// messages through event streams. Its main loop runs on the thread that calls
// run_loop().
class HeadlessPlatform final : public shell::Platform {
 public:
  struct WindowRecord {
    shell::WindowConfig config;
    std::string token;  // the page's secret; never logged
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    double width = 0;
    double height = 0;
    std::shared_ptr<EventStream> stream;
  };

  // `data_dir`: the application-data folder; none: app_data_dir() fails.
  explicit HeadlessPlatform(std::optional<std::filesystem::path> data_dir = std::nullopt);
  ~HeadlessPlatform() override;

  // ----- the main loop -----
  void post(std::function<void()> fn) override;
  bool is_main_thread() const override;
  // Runs posted work until stop(); the calling thread becomes the main thread. After
  // stop(), posted work runs at once on the posting thread, one at a time, so that
  // tasks still running while the program winds down never wait for a loop that is
  // gone.
  void run_loop();
  void stop();

  // ----- shell::Platform -----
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

  // ----- for the server -----
  // The label whose token this is (compared in constant time).
  std::optional<std::string> window_for_token(std::string_view token) const;
  // Replaces the window's event stream with a new one (the old one closes).
  std::shared_ptr<EventStream> open_stream(const std::string& label);
  // The page behind `stream` has gone: what was queued for it is dropped, and unless a
  // newer stream took its place, the window counts as not connected.
  void stream_ended(const std::string& label, const std::shared_ptr<EventStream>& stream);
  void close_streams();

  // ----- for tests, through the control interface -----
  support::json::Ordered windows_json() const;
  support::json::Ordered operations_json() const;
  void queue_dialog_answer(shell::FileDialogAnswer answer);
  // Runs a tray icon's handlers on the main thread (call it there).
  bool tray_menu_event(const std::string& id, const std::string& item);
  bool tray_click(const std::string& id);
  // The browser that tests play for the sign-in: it opens nothing and records each
  // address as the operation "open_browser"; the test then answers the sign-in page
  // and the loopback callback itself. Lives as long as the platform.
  platform::BrowserOpener played_browser();

 private:
  void record(support::json::Ordered operation);
  shell::Result<void> window_op(std::string_view label, std::string_view operation,
                                const std::function<void(WindowRecord&)>& effect);

  mutable std::mutex mutex_;
  std::condition_variable posted_changed_;
  std::deque<std::function<void()>> posted_;
  bool stopped_ = false;
  std::recursive_mutex after_stop_;
  std::thread::id main_thread_;

  std::map<std::string, WindowRecord, std::less<>> windows_;
  std::vector<support::json::Ordered> operations_;
  std::deque<shell::FileDialogAnswer> dialog_answers_;
  std::map<std::string, shell::TrayIconOptions, std::less<>> trays_;
  const std::optional<std::filesystem::path> data_dir_;
};

}  // namespace quillmar::hosts::headless
