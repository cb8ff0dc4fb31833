/*
 * Implements the test host's platform as in-memory state behind one mutex: window and tray
 * records, a log of every operation as JSON objects, a queue of scripted picker answers, and
 * per-window event streams that the HTTP server drains. Posted work goes into a deque that
 * run_loop() empties on its own thread; after stop(), post() runs work directly under a recursive
 * lock instead. Window calls record the operation before looking the label up, so a call on an
 * unknown label is still logged before it fails. Streams are swapped out under mutex_ but closed
 * or dropped only after mutex_ is released.
 */
#include "hosts/headless/headless_platform.h"

#include <cstdio>
#include <cstdlib>

#include <sodium.h>

#include "support/logging.h"

namespace quillmar::hosts::headless {
namespace {

using support::json::Ordered;

auto log() {
  return support::logger(support::targets::kShell);
}

// Starts one log entry as {"op": name}, adding "label" only when a label is given, so tray,
// notification and picker entries carry no label key; callers add their own fields before
// record().
Ordered operation(std::string_view name, std::string_view label = {}) {
  Ordered op = Ordered::object();
  op["op"] = name;
  if (!label.empty())
    op["label"] = label;
  return op;
}

// Work posted to the main thread: a failure is logged, never thrown into the loop.
void run_posted(const std::function<void()>& fn) {
  // Only std::exception is caught; anything else thrown by the work still propagates out of
  // run_loop() or post().
  try {
    fn();
  } catch (const std::exception& e) {
    log()->error("Main-thread work failed: {}", e.what());
  }
}

}  // namespace

// Sets closed but keeps the queued messages, so the stream's reader can still send them before it
// finishes; notify_all wakes a reader waiting on changed.
void EventStream::close() {
  std::lock_guard lock(mutex);
  closed = true;
  changed.notify_all();
}

void EventStream::drop() {
  // Clearing under the same lock as setting closed means a reader woken here sees closed with
  // nothing queued and ends without sending more.
  std::lock_guard lock(mutex);
  closed = true;
  messages.clear();
  changed.notify_all();
}

// randombytes_buf needs sodium_init() to have succeeded first. sodium_bin2hex writes 64 hex digits
// plus a terminating NUL, hence the 65-byte buffer.
std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  char hex[sizeof bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
  return hex;
}

// Different lengths fail at once; equal lengths go to sodium_memcmp, whose time does not depend on
// where the bytes differ. An absent header arrives as an empty string and fails on length against
// any non-empty secret.
bool same_token(std::string_view presented, std::string_view secret) {
  return presented.size() == secret.size() &&
         sodium_memcmp(presented.data(), secret.data(), secret.size()) == 0;
}

// main_thread_ starts as the constructing thread and is replaced by the thread that calls
// run_loop(). A negative sodium_init() result aborts construction before any token is made.
HeadlessPlatform::HeadlessPlatform(std::optional<std::filesystem::path> data_dir)
    : main_thread_(std::this_thread::get_id()), data_dir_(std::move(data_dir)) {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium could not be initialised");
}

// Closes streams still attached to windows, so readers waiting on them wake and finish.
HeadlessPlatform::~HeadlessPlatform() {
  close_streams();
}

// Before stop(), work is queued and one waiting run_loop() is woken. After stop(), it runs on the
// caller's thread, serialized by after_stop_; the recursive mutex lets such work post more work
// from inside itself without deadlocking on the same thread.
void HeadlessPlatform::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) {
      posted_.push_back(std::move(fn));
      posted_changed_.notify_one();
      return;
    }
  }
  // mutex_ is already released here, so the work may call back into the platform.
  std::lock_guard serial(after_stop_);
  run_posted(fn);
}

bool HeadlessPlatform::is_main_thread() const {
  // Locked because run_loop() may replace main_thread_ from another thread.
  std::lock_guard lock(mutex_);
  return std::this_thread::get_id() == main_thread_;
}

void HeadlessPlatform::run_loop() {
  {
    std::lock_guard lock(mutex_);
    // From here on is_main_thread() is true only on this thread.
    main_thread_ = std::this_thread::get_id();
  }
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mutex_);
      posted_changed_.wait(lock, [&] { return stopped_ || !posted_.empty(); });
      // stop() wins over queued work: the queue is taken in one piece and run under after_stop_,
      // so work posted from other threads meanwhile waits until this drain is done.
      if (stopped_) {
        // What was posted before the stop still runs, in order.
        auto rest = std::move(posted_);
        // A moved-from deque is valid but unspecified; clear() makes it certainly empty.
        posted_.clear();
        lock.unlock();
        std::lock_guard serial(after_stop_);
        for (const auto& work : rest)
          run_posted(work);
        return;
      }
      // The task is moved out and the lock released before it runs, so it may post more work or
      // query the platform.
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    run_posted(fn);
  }
}

void HeadlessPlatform::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // Notified after unlocking; notify_all so every thread waiting in run_loop() sees stopped_.
  posted_changed_.notify_all();
}

// The log only grows; operations_json() copies it whole.
void HeadlessPlatform::record(Ordered op) {
  std::lock_guard lock(mutex_);
  operations_.push_back(std::move(op));
}

// The token is kept out of the log entry and reaches tests only through windows_json(). A label
// already in use has its record replaced, token included; the stream of the replaced record is not
// closed here.
shell::Result<void> HeadlessPlatform::create_window(const shell::WindowConfig& config) {
  auto op = operation("create_window", config.label);
  op["url"] = config.url;
  op["title"] = config.title;
  op["width"] = config.width;
  op["height"] = config.height;
  op["visible"] = config.visible;
  record(std::move(op));
  std::lock_guard lock(mutex_);
  WindowRecord window;
  window.config = config;
  window.token = random_token();
  window.visible = config.visible;
  // A window starts focused only when it is both visible and asked to take focus.
  window.focused = config.visible && config.focus;
  window.width = config.width;
  window.height = config.height;
  windows_[config.label] = std::move(window);
  return {};
}

// Shared path for flag-only window calls: log, look up, then apply effect while mutex_ is held, so
// effect must not call back into the platform, since mutex_ is not recursive.
shell::Result<void> HeadlessPlatform::window_op(std::string_view label, std::string_view name,
                                                const std::function<void(WindowRecord&)>& effect) {
  record(operation(name, label));
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  effect(it->second);
  return {};
}

shell::Result<void> HeadlessPlatform::show_window(std::string_view label) {
  return window_op(label, "show_window", [](WindowRecord& w) {
    // Showing also clears minimized but leaves focus as it was.
    w.visible = true;
    w.minimized = false;
  });
}

shell::Result<void> HeadlessPlatform::hide_window(std::string_view label) {
  return window_op(label, "hide_window", [](WindowRecord& w) {
    w.visible = false;
    w.focused = false;
  });
}

shell::Result<void> HeadlessPlatform::focus_window(std::string_view label) {
  return window_op(label, "focus_window", [](WindowRecord& w) { w.focused = true; });
}

shell::Result<void> HeadlessPlatform::minimize_window(std::string_view label) {
  return window_op(label, "minimize_window", [](WindowRecord& w) {
    w.minimized = true;
    w.focused = false;
  });
}

// The stream is taken out before the record is erased and closed after the lock is released;
// closing lets its reader send what was queued and end.
shell::Result<void> HeadlessPlatform::close_window(std::string_view label) {
  record(operation("close_window", label));
  std::shared_ptr<EventStream> stream;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end())
      return shell::window_not_found(label);
    stream = std::move(it->second.stream);
    windows_.erase(it);
  }
  if (stream)
    stream->close();
  return {};
}

shell::Result<void> HeadlessPlatform::set_window_size(std::string_view label, double width,
                                                      double height) {
  auto op = operation("set_window_size", label);
  op["width"] = width;
  op["height"] = height;
  record(std::move(op));
  // Any width and height are stored as given.
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  it->second.width = width;
  it->second.height = height;
  return {};
}

shell::Result<void> HeadlessPlatform::start_dragging(std::string_view label) {
  // Logged only; the record does not change.
  return window_op(label, "start_dragging", [](WindowRecord&) {});
}

shell::Result<void> HeadlessPlatform::toggle_maximize(std::string_view label) {
  // Each call flips the flag, so two calls leave it as it started.
  return window_op(label, "toggle_maximize", [](WindowRecord& w) { w.maximized = !w.maximized; });
}

shell::Result<bool> HeadlessPlatform::is_window_visible(std::string_view label) {
  // Not logged, unlike the other window calls. A minimized window counts as hidden even with
  // visible set: visible=true, minimized=true gives false.
  std::lock_guard lock(mutex_);
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return shell::window_not_found(label);
  return it->second.visible && !it->second.minimized;
}

// An unknown label is ignored without error. The stream pointer is copied under mutex_, and the
// closed check under the stream's own lock then discards messages for a stream that ended in
// between.
void HeadlessPlatform::deliver(std::string_view label, const std::string& message) {
  std::shared_ptr<EventStream> stream;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end())
      return;
    stream = it->second.stream;
  }
  // A window without a connected page drops the message, as a page that is not loaded
  // would.
  if (!stream)
    return;
  std::lock_guard lock(stream->mutex);
  if (stream->closed)
    return;
  stream->messages.push_back(message);
  stream->changed.notify_all();
}

shell::Result<void> HeadlessPlatform::create_tray_icon(const shell::TrayIconOptions& options) {
  auto op = operation("create_tray_icon");
  op["id"] = options.id;
  op["tooltip"] = options.tooltip;
  op["title"] = options.title;
  record(std::move(op));
  std::lock_guard lock(mutex_);
  // An icon with an id already in use replaces the earlier one, handlers included.
  trays_[options.id] = options;
  return {};
}

// The log shows separators as "-" and other items by their text; the menu is logged even when no
// icon has that id, and that case then fails.
shell::Result<void> HeadlessPlatform::set_tray_menu(std::string_view id, const shell::Menu& menu) {
  auto op = operation("set_tray_menu");
  op["id"] = id;
  op["items"] = Ordered::array();
  for (const auto& item : menu)
    op["items"].push_back(item.kind == shell::MenuItem::Kind::kSeparator ? "-" : item.text);
  record(std::move(op));
  std::lock_guard lock(mutex_);
  const auto it = trays_.find(id);
  if (it == trays_.end())
    return support::fail("no tray icon " + std::string(id));
  it->second.menu = menu;
  return {};
}

void HeadlessPlatform::show_notification(const std::string& title, const std::string& body,
                                         std::function<void(shell::Result<void>)> done) {
  auto op = operation("show_notification");
  op["title"] = title;
  op["body"] = body;
  record(std::move(op));
  // Nothing is shown; done runs at once on the calling thread with success, unlike pick_files(),
  // which goes through post().
  done({});
}

void HeadlessPlatform::pick_files(const shell::FileDialogOptions& options,
                                  std::function<void(shell::FileDialogAnswer)> done) {
  auto op = operation("pick_files");
  op["title"] = options.title;
  op["multiple"] = options.multiple;
  op["directory"] = options.directory;
  // An absent default path is logged as null.
  op["defaultPath"] = options.default_path ? Ordered(*options.default_path) : Ordered(nullptr);
  op["filters"] = Ordered::array();
  for (const auto& filter : options.filters)
    op["filters"].push_back(Ordered{{"name", filter.name}, {"extensions", filter.extensions}});
  record(std::move(op));
  // An empty queue answers as a user who cancels.
  shell::FileDialogAnswer answer = std::optional<std::vector<std::string>>();
  {
    std::lock_guard lock(mutex_);
    if (!dialog_answers_.empty()) {
      answer = std::move(dialog_answers_.front());
      dialog_answers_.pop_front();
    }
  }
  // Before stop(), done runs later on the main loop; after stop(), post() runs it before
  // pick_files() returns. Each call consumes at most one queued answer, oldest first.
  post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

shell::Result<void> HeadlessPlatform::write_clipboard_text(const std::string& text) {
  auto op = operation("write_clipboard_text");
  op["text"] = text;
  // This and the calls up to relaunch() have no effect beyond the log and always succeed.
  record(std::move(op));
  return {};
}

shell::Result<void> HeadlessPlatform::open_url(const std::string& url) {
  auto op = operation("open_url");
  op["url"] = url;
  record(std::move(op));
  return {};
}

shell::Result<void> HeadlessPlatform::shell_open(const std::string& target) {
  auto op = operation("shell_open");
  op["target"] = target;
  record(std::move(op));
  return {};
}

shell::Result<void> HeadlessPlatform::relaunch() {
  record(operation("relaunch"));
  return {};
}

shell::Result<std::filesystem::path> HeadlessPlatform::app_data_dir() {
  // Never the user's own folder: the test host writes only where it is told to.
  if (!data_dir_)
    return support::fail("the test host was given no data folder (--data-dir)");
  return *data_dir_;
}

void HeadlessPlatform::exit(int code) {
  // std::_Exit skips atexit handlers, static destructors and stream flushing, so stdout and stderr
  // are flushed by hand first; the platform's destructor does not run.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// found keeps the last match in label order; a token of the wrong length matches no window.
std::optional<std::string> HeadlessPlatform::window_for_token(std::string_view token) const {
  std::lock_guard lock(mutex_);
  std::optional<std::string> found;
  // Every token is compared, in constant time, so that timing tells nothing.
  for (const auto& [label, window] : windows_) {
    if (same_token(token, window.token))
      found = label;
  }
  return found;
}

std::shared_ptr<EventStream> HeadlessPlatform::open_stream(const std::string& label) {
  // The new stream is made before locking. An unknown label gives nullptr. The old stream is
  // closed outside the lock, so its reader drains what it already held, while later deliver()
  // calls reach only the new stream.
  auto stream = std::make_shared<EventStream>();
  std::shared_ptr<EventStream> old;
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    if (it == windows_.end())
      return nullptr;
    old = std::exchange(it->second.stream, stream);
  }
  if (old)
    old->close();
  return stream;
}

void HeadlessPlatform::stream_ended(const std::string& label,
                                    const std::shared_ptr<EventStream>& stream) {
  {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    // The identity check keeps a newer stream from open_stream() attached when an older stream's
    // reader ends late; drop() then empties the ended stream either way.
    if (it != windows_.end() && it->second.stream == stream)
      it->second.stream.reset();
  }
  stream->drop();
}

// Streams are moved out of the records, so every window counts as not connected afterwards; a
// second call finds nothing to close.
void HeadlessPlatform::close_streams() {
  std::vector<std::shared_ptr<EventStream>> streams;
  {
    std::lock_guard lock(mutex_);
    for (auto& [label, window] : windows_) {
      if (window.stream)
        streams.push_back(std::move(window.stream));
    }
  }
  for (const auto& stream : streams)
    stream->close();
}

// Windows come out in label order, the map's order; connected is true while a stream is attached
// to the window.
Ordered HeadlessPlatform::windows_json() const {
  std::lock_guard lock(mutex_);
  Ordered out = Ordered::array();
  for (const auto& [label, w] : windows_) {
    Ordered window = Ordered::object();
    window["label"] = label;
    window["url"] = w.config.url;
    window["title"] = w.config.title;
    window["token"] = w.token;
    window["visible"] = w.visible;
    window["focused"] = w.focused;
    window["minimized"] = w.minimized;
    window["maximized"] = w.maximized;
    window["width"] = w.width;
    window["height"] = w.height;
    window["resizable"] = w.config.resizable;
    window["center"] = w.config.center;
    window["connected"] = w.stream != nullptr;
    out.push_back(std::move(window));
  }
  return out;
}

Ordered HeadlessPlatform::operations_json() const {
  std::lock_guard lock(mutex_);
  Ordered out = Ordered::array();
  for (const auto& op : operations_)
    out.push_back(op);
  return out;
}

void HeadlessPlatform::queue_dialog_answer(shell::FileDialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialog_answers_.push_back(std::move(answer));
}

// The handler is copied out and run after releasing mutex_, so it may call back into the platform.
// false means no icon with that id or no menu handler; true means the handler ran.
bool HeadlessPlatform::tray_menu_event(const std::string& id, const std::string& item) {
  std::function<void(const shell::TrayMenuEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end() || !it->second.on_menu_event)
      return false;
    handler = it->second.on_menu_event;
  }
  handler(shell::TrayMenuEvent{item});
  return true;
}

bool HeadlessPlatform::tray_click(const std::string& id) {
  std::function<void(const shell::TrayIconEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    if (it == trays_.end() || !it->second.on_icon_event)
      return false;
    handler = it->second.on_icon_event;
  }
  // The click is always reported as a left button released.
  shell::TrayIconEvent event;
  event.kind = shell::TrayIconEvent::Kind::kClick;
  event.button = shell::MouseButton::kLeft;
  event.state = shell::MouseButtonState::kUp;
  handler(event);
  return true;
}

platform::BrowserOpener HeadlessPlatform::played_browser() {
  // this is captured as a raw pointer, so the returned function must not be called after the
  // platform is destroyed.
  return [this](const std::string& url) -> support::Result<void> {
    auto op = operation("open_browser");
    op["url"] = url;
    record(std::move(op));
    return {};
  };
}

}  // namespace quillmar::hosts::headless
