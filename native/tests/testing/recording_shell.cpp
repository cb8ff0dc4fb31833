/*
 * Implements a fake shell and host for tests. RecordingShell logs each call as a text line and
 * keeps windows, tray icons, events, notifications and clipboard under one mutex; chosen
 * operations can be made to fail a set number of times. Test helpers such as add_window,
 * send_window_event and start_again drive it from outside, calling handlers without the lock held.
 * RecordingHost runs the setup hook against the shell and turns command invocations into futures.
 */
#include "testing/recording_shell.h"

#include <chrono>

namespace quillmar::testing {
namespace {

constexpr std::uint8_t kPixel[4] = {0, 0, 0, 0};

}  // namespace

RecordingShell::RecordingShell()
    // No folder unless a test gives one: a made-up path would be created when the tests
    // run as root.
    : app_data_dir_(support::fail("no application-data folder in this test")),
      icon_(shell::Icon{kPixel, 1, 1}) {}

// Callers must hold mutex_. The call is logged even when it then fails; queued failures for an
// operation are used front first, one per call.
shell::Result<void> RecordingShell::record(std::string call, const std::string& operation) {
  calls_.push_back(std::move(call));
  changed_.notify_all();
  auto it = failures_.find(operation);
  if (it != failures_.end() && !it->second.empty()) {
    std::string message = std::move(it->second.front());
    it->second.pop_front();
    return support::fail(std::move(message));
  }
  return {};
}

shell::Result<void> RecordingShell::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(mutex_);
  // The event is kept only when emit succeeds, while waiters are woken either way.
  auto result = record("emit " + std::string(event) + " " + payload_json, "emit");
  if (result)
    events_.push_back({std::string(event), std::move(payload_json)});
  changed_.notify_all();
  return result;
}

bool RecordingShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  // A missed lookup answers false once for that label, even if the window exists, and is then
  // forgotten.
  if (auto missed = missed_lookups_.find(label); missed != missed_lookups_.end()) {
    missed_lookups_.erase(missed);
    return false;
  }
  return windows_.contains(label);
}

shell::Result<void> RecordingShell::create_window(const shell::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  auto result = record("create_window " + options.label, "create_window");
  if (!result)
    return result;
  // The call is logged before the duplicate-label check, so a rejected duplicate still shows in
  // calls().
  if (windows_.contains(options.label))
    return support::fail("a window with this label exists");
  windows_[options.label] = WindowState{options, true, true, false, {}};
  return {};
}

// Each generated method logs "<name> <label>", applies a queued failure, then sets the window's
// flags; a missing window fails after the call is logged.
#define QUILLMAR_WINDOW_OP(name, effect)                             \
  shell::Result<void> RecordingShell::name(std::string_view label) { \
    std::lock_guard lock(mutex_);                                    \
    auto result = record(#name " " + std::string(label), #name);     \
    if (!result)                                                     \
      return result;                                                 \
    auto it = windows_.find(label);                                  \
    if (it == windows_.end())                                        \
      return support::fail("window not found");                      \
    auto& w = it->second;                                            \
    effect;                                                          \
    return {};                                                       \
  }

// Showing clears minimized, while hiding and minimizing also drop focus.
QUILLMAR_WINDOW_OP(show_window, (w.visible = true, w.minimized = false))
QUILLMAR_WINDOW_OP(hide_window, (w.visible = false, w.focused = false))
QUILLMAR_WINDOW_OP(focus_window, w.focused = true)
QUILLMAR_WINDOW_OP(minimize_window, (w.minimized = true, w.focused = false))
#undef QUILLMAR_WINDOW_OP

shell::Result<bool> RecordingShell::is_window_visible(std::string_view label) {
  std::lock_guard lock(mutex_);
  auto result = record("is_window_visible " + std::string(label), "is_window_visible");
  if (!result)
    return std::unexpected(result.error());
  auto it = windows_.find(label);
  if (it == windows_.end())
    return support::fail("window not found");
  // A window counts as visible only when it is shown and not minimized.
  return it->second.visible && !it->second.minimized;
}

shell::Result<void> RecordingShell::on_window_event(std::string_view label,
                                                    shell::WindowEventHandler handler) {
  std::lock_guard lock(mutex_);
  auto result = record("on_window_event " + std::string(label), "on_window_event");
  if (!result)
    return result;
  auto it = windows_.find(label);
  if (it == windows_.end())
    return support::fail("window not found");
  it->second.handler = std::move(handler);
  return {};
}

shell::Result<void> RecordingShell::create_tray_icon(shell::TrayIconOptions options) {
  std::lock_guard lock(mutex_);
  auto result = record("create_tray_icon " + options.id, "create_tray_icon");
  if (!result)
    return result;
  // A tray icon with an existing id is replaced rather than rejected.
  trays_[options.id] = std::move(options);
  return {};
}

// Neither this lookup nor has_window is logged in calls().
bool RecordingShell::has_tray_icon(std::string_view id) {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

shell::Result<void> RecordingShell::set_tray_menu(std::string_view id, shell::Menu menu) {
  std::lock_guard lock(mutex_);
  auto result = record("set_tray_menu " + std::string(id), "set_tray_menu");
  if (!result)
    return result;
  auto it = trays_.find(id);
  if (it == trays_.end())
    return support::fail("tray icon not found");
  it->second.menu = std::move(menu);
  return {};
}

std::optional<shell::Icon> RecordingShell::default_window_icon() {
  std::lock_guard lock(mutex_);
  return icon_;
}

void RecordingShell::show_notification(std::string title, std::string body,
                                       shell::NotificationFailed failed) {
  shell::Result<void> result;
  {
    std::lock_guard lock(mutex_);
    result = record("show_notification " + title, "show_notification");
    if (result)
      notifications_.emplace_back(std::move(title), std::move(body));
  }
  // The lock is released before failed runs, so the callback may call back into the shell.
  if (!result && failed)
    failed(result.error());
}

shell::Result<std::optional<std::string>> RecordingShell::pick_folder(const std::string& title) {
  std::lock_guard lock(mutex_);
  auto result = record("pick_folder " + title, "pick_folder");
  if (!result)
    return std::unexpected(result.error());
  // With no queued answer the pick succeeds with an empty optional.
  if (folder_answers_.empty())
    return std::optional<std::string>();
  auto answer = std::move(folder_answers_.front());
  folder_answers_.pop_front();
  return answer;
}

shell::Result<void> RecordingShell::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  auto result = record("write_clipboard_text", "write_clipboard_text");
  if (result)
    clipboard_ = text;
  return result;
}

shell::Result<std::filesystem::path> RecordingShell::app_data_dir() {
  std::lock_guard lock(mutex_);
  // Logged directly rather than through record, so fail("app_data_dir") has no effect; the result
  // comes only from set_app_data_dir.
  calls_.push_back("app_data_dir");
  return app_data_dir_;
}

void RecordingShell::on_second_start(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  second_start_ = std::move(handler);
}

void RecordingShell::on_exit(std::function<void()> cleanup) {
  std::lock_guard lock(mutex_);
  cleanups_.push_back(std::move(cleanup));
}

// Cleanups are taken out under the lock and run newest first without it, then exit is logged and
// ExitCalled thrown, so exit never returns normally.
void RecordingShell::exit(int code) {
  std::vector<std::function<void()>> cleanups;
  {
    std::lock_guard lock(mutex_);
    cleanups.swap(cleanups_);
  }
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
    (*it)();
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("exit " + std::to_string(code));
    changed_.notify_all();
  }
  throw ExitCalled{code};
}

void RecordingShell::add_window(const std::string& label, bool visible) {
  std::lock_guard lock(mutex_);
  shell::WindowOptions options;
  options.label = label;
  // Replaces any window with this label and, unlike create_window, logs nothing.
  windows_[label] = WindowState{options, visible, false, false, {}};
}

void RecordingShell::fail(const std::string& operation, const std::string& message, int times) {
  std::lock_guard lock(mutex_);
  // Each queued copy fails one later call of that operation; times of zero or less queues nothing.
  for (int i = 0; i < times; ++i)
    failures_[operation].push_back(message);
}

void RecordingShell::miss_next_lookup(const std::string& label) {
  std::lock_guard lock(mutex_);
  missed_lookups_.insert(label);
}

void RecordingShell::set_app_data_dir(shell::Result<std::filesystem::path> dir) {
  std::lock_guard lock(mutex_);
  app_data_dir_ = std::move(dir);
}

void RecordingShell::set_default_icon(std::optional<shell::Icon> icon) {
  std::lock_guard lock(mutex_);
  icon_ = icon;
}

void RecordingShell::queue_folder_answer(std::optional<std::string> answer) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(answer));
}

void RecordingShell::start_again() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called outside it, so it may call into the shell.
    handler = second_start_;
  }
  if (handler)
    handler();
}

shell::WindowEvent RecordingShell::send_window_event(const std::string& label,
                                                     shell::WindowEventKind kind) {
  shell::WindowEventHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it != windows_.end())
      handler = it->second.handler;
  }
  // prevent_close starts false, so without a handler a close request always closes the window.
  shell::WindowEvent event{kind, false};
  if (handler)
    handler(event);
  // A close request removes the window and logs window_closed unless a handler set prevent_close;
  // other kinds only reach the handler.
  if (kind == shell::WindowEventKind::kCloseRequested && !event.prevent_close) {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
    calls_.push_back("window_closed " + label);
  }
  return event;
}

// A copy of the log; clear_calls lets a test check only the calls made after some point.
std::vector<std::string> RecordingShell::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void RecordingShell::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<EmittedEvent> RecordingShell::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::optional<RecordingShell::WindowState> RecordingShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  auto it = windows_.find(label);
  if (it == windows_.end())
    return std::nullopt;
  return it->second;
}

std::optional<shell::TrayIconOptions> RecordingShell::tray_icon(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto it = trays_.find(id);
  if (it == trays_.end())
    return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::string>> RecordingShell::notifications() const {
  std::lock_guard lock(mutex_);
  return notifications_;
}

std::string RecordingShell::clipboard() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

bool RecordingShell::wait_for_events(std::size_t count) const {
  std::unique_lock lock(mutex_);
  // Waits up to ten seconds of real time, woken by emit and every logged call; false means fewer
  // than count events arrived.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return events_.size() >= count; });
}

shell::Result<void> RecordingHost::run(std::shared_ptr<const shell::AppContext> context,
                                       shell::SetupHook setup, shell::InvokeHandler invoke) {
  // Keeps the context and invoke handler for later calls, adds the overlay window not visible when
  // asked, then returns whatever setup returned.
  ran_ = true;
  context_ = std::move(context);
  invoke_ = std::move(invoke);
  if (with_overlay_)
    shell_->add_window("overlay", false);
  setup_result_ = setup(shell_);
  return setup_result_;
}

std::optional<std::future<shell::CommandReply>> RecordingHost::start_call(
    const std::string& name, shell::CommandPayload payload, const std::string& window) {
  // The reply callback fulfils a shared promise, so the future completes whenever the command
  // answers, even after start_call returns.
  auto promise = std::make_shared<std::promise<shell::CommandReply>>();
  auto future = promise->get_future();
  shell::CommandCall call{
      name, window, std::move(payload), shell_,
      [promise](shell::CommandReply reply) { promise->set_value(std::move(reply)); }};
  // When the invoke handler returns false, no future is handed back.
  if (!invoke_(call))
    return std::nullopt;
  return future;
}

std::optional<shell::CommandReply> RecordingHost::call(const std::string& name,
                                                       shell::CommandPayload payload,
                                                       const std::string& window) {
  auto future = start_call(name, std::move(payload), window);
  if (!future)
    return std::nullopt;
  // get blocks until the command replies, with no timeout.
  return future->get();
}

}  // namespace quillmar::testing
