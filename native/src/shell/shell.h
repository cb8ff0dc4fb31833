#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"
#include "support/json.h"

namespace quillmar::shell {

using support::Result;

// A window the native side opens on request. Sizes are logical pixels.
struct WindowOptions {
  std::string label;
  std::string url;  // a page of the asset table, as "settings.html"
  std::string title;
  double width = 800;
  double height = 600;
  bool resizable = true;
  bool center = false;
};

enum class WindowEventKind {
  kCloseRequested,
  kDestroyed,
  kMoved,
  kResized,
  kFocused,
  kScaleFactorChanged,
  kThemeChanged,
  kDragDrop,
};

struct WindowEvent {
  WindowEventKind kind;
  // A close-request handler sets this to keep the window open.
  bool prevent_close = false;
};
// Runs on the main thread.
using WindowEventHandler = std::function<void(WindowEvent&)>;
// Runs on the main thread with the reason a notification could not be shown.
using NotificationFailed = std::function<void(const support::Error&)>;

struct MenuItem {
  enum class Kind { kText, kSeparator };
  Kind kind = Kind::kText;
  std::string id;
  std::string text;
  bool enabled = true;

  static MenuItem item(std::string id, std::string text, bool enabled = true) {
    return MenuItem{Kind::kText, std::move(id), std::move(text), enabled};
  }
  static MenuItem separator() { return MenuItem{Kind::kSeparator, {}, {}, true}; }
  friend bool operator==(const MenuItem&, const MenuItem&) = default;
};
using Menu = std::vector<MenuItem>;

enum class MouseButton { kLeft, kRight, kMiddle };
enum class MouseButtonState { kUp, kDown };

struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  Kind kind = Kind::kClick;
  MouseButton button = MouseButton::kLeft;
  MouseButtonState state = MouseButtonState::kUp;
};

struct TrayMenuEvent {
  std::string id;
};

// 8-bit RGBA pixels in constant data; referenced, never copied.
struct Icon {
  const std::uint8_t* rgba = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct TrayIconOptions {
  std::string id;
  Icon icon;
  Menu menu;
  std::string tooltip;
  std::string title;
  bool menu_on_left_click = true;
  // Both run on the main thread.
  std::function<void(const TrayMenuEvent&)> on_menu_event;
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

// What the native side needs of the web-view shell. Every member may be called from
// any thread; the hosts carry window, tray, dialog and clipboard work over to the main
// thread and wait for it (notifications and events excepted: they are only posted). A
// caller must not hold a lock that the main thread takes (only the settings lock), nor
// any lock of the application state, while it calls a member that waits.
class Shell {
 public:
  virtual ~Shell() = default;

  // Sends an event to every window, in emission order. `payload_json` is JSON text.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

  // Windows by label. Operations on a label without a window fail.
  virtual bool has_window(std::string_view label) = 0;
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual Result<void> show_window(std::string_view label) = 0;
  virtual Result<void> hide_window(std::string_view label) = 0;
  virtual Result<void> focus_window(std::string_view label) = 0;
  virtual Result<void> minimize_window(std::string_view label) = 0;
  virtual Result<bool> is_window_visible(std::string_view label) = 0;
  // Attaches a handler to the window's events (one handler per window).
  virtual Result<void> on_window_event(std::string_view label, WindowEventHandler handler) = 0;

  // Tray icons by id.
  virtual Result<void> create_tray_icon(TrayIconOptions options) = 0;
  virtual bool has_tray_icon(std::string_view id) = 0;
  virtual Result<void> set_tray_menu(std::string_view id, Menu menu) = 0;
  // The application's default window icon, from the application context.
  virtual std::optional<Icon> default_window_icon() = 0;

  // Shows a desktop notification on the main thread and returns at once, never waiting
  // for it: a caller may hold its locks. A failure is handed to `failed` (when given)
  // on the main thread.
  virtual void show_notification(std::string title, std::string body,
                                 NotificationFailed failed) = 0;
  // Blocks the calling thread (never call it on the main thread) until the user
  // chooses a folder (its full path) or cancels (nullopt).
  virtual Result<std::optional<std::string>> pick_folder(const std::string& title) = 0;
  virtual Result<void> write_clipboard_text(const std::string& text) = 0;

  // The per-user application-data folder (not created here).
  virtual Result<std::filesystem::path> app_data_dir() = 0;

  // `handler` runs on the main thread whenever the program is started again while this
  // one runs (the later start ends at once). One handler; a later one replaces it.
  virtual void on_second_start(std::function<void()> handler) = 0;

  // `cleanup` runs right before every clean exit of the program (exit() below, a page
  // ending the process, a quit signal), on the exiting thread; the latest added first.
  virtual void on_exit(std::function<void()> cleanup) = 0;
  // Ends the process at once after the clean-ups: no window is closed first, no task
  // is awaited.
  [[noreturn]] virtual void exit(int code) = 0;
};

// The application handle: every holder shares the one shell.
using AppHandle = std::shared_ptr<Shell>;

// Emits a JSON value (a record or a map) as an event's payload.
template <class J>
Result<void> emit_json(Shell& shell, std::string_view event, const J& payload) {
  return shell.emit(event, support::json::write(payload));
}

}  // namespace quillmar::shell
