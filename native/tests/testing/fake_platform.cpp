/*
 * Implements a platform that keeps windows, operations, delivered messages and dialog requests as
 * plain state behind one mutex, so tests can read them from any thread. Window calls go through
 * window_op, which logs a line first and then applies a small change to the named window, failing
 * with window_not_found when the label is unknown. Posted work only queues; it runs when a test
 * calls run_posted, which also claims the main thread for is_main_thread. The file picker hands
 * its answer back through post, so its callback fires only inside run_posted.
 */
#include "testing/fake_platform.h"

#include "support/json.h"

namespace quillmar::testing {

// The constructing thread counts as main until some thread calls run_posted.
FakePlatform::FakePlatform() : main_thread_(std::this_thread::get_id()) {}

void FakePlatform::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

bool FakePlatform::is_main_thread() const {
  // Locked because run_posted may change main_thread_ from another thread.
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

// Takes one item at a time under the lock and runs it unlocked, so a posted function may post
// again or call any locked method without deadlock. Work posted during the run is picked up by the
// same loop: two posts, the first of which posts a third, return 3.
std::size_t FakePlatform::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      // Claimed on every pass, so is_main_thread is true inside each function being run.
      main_thread_ = std::this_thread::get_id();
      if (posted_.empty())
        return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

shell::Result<void> FakePlatform::create_window(const shell::WindowConfig& config) {
  std::lock_guard lock(mutex_);
  // A second create with the same label replaces the earlier window in the map.
  operations_.push_back("create_window " + config.label + " " + config.url);
  // A window starts focused only when it is both visible and asked to focus, and starts neither
  // minimised nor maximised.
  Window window{config,       config.visible, config.visible && config.focus, false, false,
                config.width, config.height};
  windows_[config.label] = window;
  return {};
}

shell::Result<void> FakePlatform::window_op(std::string_view label, const std::string& operation,
                                            const std::function<void(Window&)>& effect,
                                            const std::string& detail) {
  std::lock_guard lock(mutex_);
  // The line is logged even when the label is unknown and the call then fails.
  operations_.push_back(operation + " " + std::string(label) +
                        (detail.empty() ? "" : " " + detail));
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  effect(it->second);
  return {};
}

shell::Result<void> FakePlatform::show_window(std::string_view label) {
  return window_op(label, "show_window", [](Window& w) {
    // Showing also restores from minimised but leaves focus unchanged.
    w.visible = true;
    w.minimized = false;
  });
}

shell::Result<void> FakePlatform::hide_window(std::string_view label) {
  return window_op(label, "hide_window", [](Window& w) {
    // A hidden window loses focus too.
    w.visible = false;
    w.focused = false;
  });
}

shell::Result<void> FakePlatform::focus_window(std::string_view label) {
  return window_op(label, "focus_window", [](Window& w) { w.focused = true; });
}

shell::Result<void> FakePlatform::minimize_window(std::string_view label) {
  return window_op(label, "minimize_window", [](Window& w) {
    w.minimized = true;
    w.focused = false;
  });
}

shell::Result<void> FakePlatform::close_window(std::string_view label) {
  // The no-op effect is used only for logging and the not-found check; the erase follows under a
  // second lock.
  auto result = window_op(label, "close_window", [](Window&) {});
  if (result) {
    std::lock_guard lock(mutex_);
    windows_.erase(windows_.find(label));
  }
  return result;
}

shell::Result<void> FakePlatform::set_window_size(std::string_view label, double width,
                                                  double height) {
  // The detail comes from format_double, giving lines such as "set_window_size overlay 390x120".
  return window_op(
      label, "set_window_size",
      [&](Window& w) {
        w.width = width;
        w.height = height;
      },
      support::json::format_double(width) + "x" + support::json::format_double(height));
}

shell::Result<void> FakePlatform::start_dragging(std::string_view label) {
  return window_op(label, "start_dragging", [](Window&) {});
}

shell::Result<void> FakePlatform::toggle_maximize(std::string_view label) {
  return window_op(label, "toggle_maximize", [](Window& w) { w.maximized = !w.maximized; });
}

shell::Result<bool> FakePlatform::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  // Minimised counts as not visible, as on the hosts.
  return it->second.visible && !it->second.minimized;
}

void FakePlatform::deliver(std::string_view label, const std::string& message) {
  std::lock_guard lock(mutex_);
  // Messages are kept per label even when no window has that label.
  delivered_[std::string(label)].push_back(message);
}

shell::Result<void> FakePlatform::create_tray_icon(const shell::TrayIconOptions& options) {
  std::lock_guard lock(mutex_);
  operations_.push_back("create_tray_icon " + options.id);
  return {};
}

shell::Result<void> FakePlatform::set_tray_menu(std::string_view id, const shell::Menu&) {
  std::lock_guard lock(mutex_);
  operations_.push_back("set_tray_menu " + std::string(id));
  return {};
}

void FakePlatform::show_notification(const std::string& title, const std::string& body,
                                     std::function<void(shell::Result<void>)> done) {
  {
    std::lock_guard lock(mutex_);
    operations_.push_back("show_notification " + title + " | " + body);
  }
  // Answered at once on the calling thread with success, unlike the file picker below.
  done({});
}

void FakePlatform::pick_files(const shell::FileDialogOptions& options,
                              std::function<void(shell::FileDialogAnswer)> done) {
  // An empty optional is the cancelled answer, used when nothing was queued; each queued answer
  // serves one picker, in order.
  shell::FileDialogAnswer answer = std::optional<std::vector<std::string>>();
  {
    std::lock_guard lock(mutex_);
    operations_.push_back("pick_files " + options.title);
    dialogs_.push_back(options);
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // Answered later on the main thread, as a real picker would.
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

shell::Result<void> FakePlatform::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  operations_.push_back("write_clipboard_text " + text);
  return {};
}

shell::Result<void> FakePlatform::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  operations_.push_back("open_url " + url);
  return {};
}

shell::Result<void> FakePlatform::shell_open(const std::string& target) {
  std::lock_guard lock(mutex_);
  operations_.push_back("shell_open " + target);
  return {};
}

shell::Result<void> FakePlatform::relaunch() {
  std::lock_guard lock(mutex_);
  operations_.push_back("relaunch");
  return {};
}

shell::Result<std::filesystem::path> FakePlatform::app_data_dir() {
  std::lock_guard lock(mutex_);
  return app_data_dir_;
}

void FakePlatform::exit(int code) {
  std::fflush(stderr);
  // Ends the process at once without destructors or atexit handlers, so the flush above is what
  // keeps stderr output.
  std::_Exit(code);
}

void FakePlatform::set_app_data_dir(std::filesystem::path dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

void FakePlatform::queue_dialog_answer(shell::FileDialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

std::vector<std::string> FakePlatform::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

void FakePlatform::clear_operations() {
  std::lock_guard lock(mutex_);
  operations_.clear();
}

std::vector<std::string> FakePlatform::delivered(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = delivered_.find(label);
  // An unknown label gives an empty list rather than an error.
  return it == delivered_.end() ? std::vector<std::string>() : it->second;
}

std::optional<FakePlatform::Window> FakePlatform::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return std::nullopt;
  // Returns a copy, so later changes to the window do not show in it.
  return it->second;
}

std::vector<shell::FileDialogOptions> FakePlatform::dialogs() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

}  // namespace quillmar::testing
