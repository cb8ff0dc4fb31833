#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/host.h"
#include "shell/shell.h"

namespace quillmar::testing {

// Thrown by RecordingShell::exit so that a test can see the process "end".
struct ExitCalled {
  int code;
};

struct EmittedEvent {
  std::string event;
  std::string payload;  // JSON text
};

// A Shell that records every call in order ("show_window overlay", "emit wow-started
// null", ...) and keeps windows, tray and clipboard as plain state. Failures of single
// operations can be injected. Thread-safe.
class RecordingShell final : public shell::Shell {
 public:
  struct WindowState {
    shell::WindowOptions options;
    bool visible = false;
    bool focused = false;
    bool minimized = false;
    shell::WindowEventHandler handler;
  };

  RecordingShell();

  shell::Result<void> emit(std::string_view event, std::string payload_json) override;
  bool has_window(std::string_view label) override;
  shell::Result<void> create_window(const shell::WindowOptions& options) override;
  shell::Result<void> show_window(std::string_view label) override;
  shell::Result<void> hide_window(std::string_view label) override;
  shell::Result<void> focus_window(std::string_view label) override;
  shell::Result<void> minimize_window(std::string_view label) override;
  shell::Result<bool> is_window_visible(std::string_view label) override;
  shell::Result<void> on_window_event(std::string_view label,
                                      shell::WindowEventHandler handler) override;
  shell::Result<void> create_tray_icon(shell::TrayIconOptions options) override;
  bool has_tray_icon(std::string_view id) override;
  shell::Result<void> set_tray_menu(std::string_view id, shell::Menu menu) override;
  std::optional<shell::Icon> default_window_icon() override;
  // Recorded at once (the recording shell has no main thread); a failure reaches
  // `failed` before it returns.
  void show_notification(std::string title, std::string body,
                         shell::NotificationFailed failed) override;
  shell::Result<std::optional<std::string>> pick_folder(const std::string& title) override;
  shell::Result<void> write_clipboard_text(const std::string& text) override;
  shell::Result<std::filesystem::path> app_data_dir() override;
  void on_second_start(std::function<void()> handler) override;
  // exit() runs the clean-ups, as the shell does, before it records the exit.
  void on_exit(std::function<void()> cleanup) override;
  [[noreturn]] void exit(int code) override;

  // ----- test controls -----
  // Adds a window as the shell would create it from the configuration.
  void add_window(const std::string& label, bool visible);
  // The next call of `operation` ("show_window", "emit", "show_notification", ...) fails
  // with `message`; `times` calls fail.
  void fail(const std::string& operation, const std::string& message, int times = 1);
  void set_app_data_dir(shell::Result<std::filesystem::path> dir);
  void set_default_icon(std::optional<shell::Icon> icon);
  void queue_folder_answer(std::optional<std::string> answer);
  // The next look-up of `label` misses, as if another thread created the window right
  // after it.
  void miss_next_lookup(const std::string& label);
  // Delivers a window event to the attached handler (as the main thread would).
  shell::WindowEvent send_window_event(const std::string& label, shell::WindowEventKind kind);
  // Runs the second-start handler, as the host does when the program is started again.
  void start_again();

  std::vector<std::string> calls() const;
  void clear_calls();
  std::vector<EmittedEvent> events() const;
  std::optional<WindowState> window(const std::string& label) const;
  std::optional<shell::TrayIconOptions> tray_icon(const std::string& id) const;
  std::vector<std::pair<std::string, std::string>> notifications() const;
  std::string clipboard() const;
  // Blocks until `count` events have been emitted (real time, bounded).
  bool wait_for_events(std::size_t count) const;

 private:
  shell::Result<void> record(std::string call, const std::string& operation);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  std::vector<EmittedEvent> events_;
  std::map<std::string, WindowState, std::less<>> windows_;
  std::map<std::string, shell::TrayIconOptions, std::less<>> trays_;
  std::map<std::string, std::deque<std::string>> failures_;
  std::vector<std::pair<std::string, std::string>> notifications_;
  std::deque<std::optional<std::string>> folder_answers_;
  std::set<std::string, std::less<>> missed_lookups_;
  std::string clipboard_;
  std::vector<std::function<void()>> cleanups_;
  std::function<void()> second_start_;
  shell::Result<std::filesystem::path> app_data_dir_;
  std::optional<shell::Icon> icon_;
};

// A Host over a RecordingShell: run() adds the hidden overlay, calls the setup hook and
// returns, keeping the invoke handler so that tests can call commands.
class RecordingHost final : public shell::Host {
 public:
  explicit RecordingHost(std::shared_ptr<RecordingShell> shell, bool with_overlay = true)
      : shell_(std::move(shell)), with_overlay_(with_overlay) {}

  shell::Result<void> run(std::shared_ptr<const shell::AppContext> context, shell::SetupHook setup,
                          shell::InvokeHandler invoke) override;

  // Calls a command as a page in `window` would and waits for the reply; nullopt when
  // the name is unknown (the shell's "not found" path).
  std::optional<shell::CommandReply> call(const std::string& name, shell::CommandPayload payload,
                                          const std::string& window = "overlay");
  // Starts a call without waiting; the future holds the reply.
  std::optional<std::future<shell::CommandReply>> start_call(const std::string& name,
                                                             shell::CommandPayload payload,
                                                             const std::string& window = "overlay");

  bool ran() const { return ran_; }
  const shell::Result<void>& setup_result() const { return setup_result_; }
  const std::shared_ptr<const shell::AppContext>& context() const { return context_; }

 private:
  std::shared_ptr<RecordingShell> shell_;
  bool with_overlay_;
  bool ran_ = false;
  shell::Result<void> setup_result_;
  shell::InvokeHandler invoke_;
  std::shared_ptr<const shell::AppContext> context_;
};

}  // namespace quillmar::testing
