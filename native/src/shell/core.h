#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/context.h"
#include "shell/host.h"
#include "shell/permissions.h"
#include "shell/platform.h"

namespace quillmar::shell {

// A drag-and-drop event of a window, as the host's platform reports it.
struct DragDropEvent {
  enum class Kind { kEnter, kOver, kDrop, kLeave };
  Kind kind = Kind::kDrop;
  std::vector<std::string> paths;  // enter and drop
  double x = 0;                    // logical pixels in the window
  double y = 0;
};

// The transport-neutral shell: windows by label, serving of the embedded pages, the
// routing of page calls (plugin commands through the permission check, the program's
// commands to the invoke handler), the event bus and the Shell the native side uses.
//
// Threads: every member is called on the host's main thread, except app() and those
// marked "any thread". Built by a host inside Host::run.
class Core : public std::enable_shared_from_this<Core> {
 public:
  static std::shared_ptr<Core> create(std::shared_ptr<const AppContext> context, Platform& platform,
                                      InvokeHandler invoke);

  const AppContext& context() const { return *context_; }
  Platform& platform() { return platform_; }

  // The Shell handed to the native side; shares this core. Any thread.
  AppHandle app();

  // Creates every configured window whose `create` is set, then runs the setup hook.
  // An error of either is the host's fatal error; the hook's comes prefixed with "the
  // setup hook failed: ".
  Result<void> start(const SetupHook& setup);

  // ----- what a host asks of the core -----
  // An embedded page or file for `path` ("/settings", "" ...). Any thread.
  Result<ServedAsset> serve(std::string_view path) const;
  // The ten page scripts, joined in their order, for the host to run before every page.
  std::string page_object_script() const;

  // One message of the page protocol from the page of `caller`; `reply` gets the
  // reply message exactly once, from any thread.
  void handle_message(const Caller& caller, std::string_view message,
                      std::function<void(std::string)> reply);
  // One call by name; `respond` is called exactly once, from any thread.
  void call(const Caller& caller, std::string command, CommandPayload payload,
            std::function<void(CommandReply)> respond);

  // A new document started loading in the window: its page's listeners are gone.
  void page_loaded(std::string_view label);
  // The user (or a page) asks to close the window: the window's handler may keep it
  // open; otherwise it is destroyed. True when it was closed.
  bool request_close(std::string_view label);
  // The platform lost the window by other means.
  void window_destroyed(std::string_view label);
  // Files dragged over or dropped on the window.
  void drag_drop(std::string_view label, const DragDropEvent& event);

  // ----- windows (used by the Shell and the plugin commands) -----
  bool has_window(std::string_view label) const;
  const WindowConfig* window(std::string_view label) const;
  Result<void> create_window(WindowConfig config);
  Result<void> set_window_handler(std::string_view label, WindowEventHandler handler);

  // ----- events -----
  // Sends an event to every window whose page listens to it (or to `target` only), in
  // emission order. Any thread: delivery happens on the main thread.
  void emit(std::string_view event, std::string payload_json,
            std::optional<std::string> target = std::nullopt);
  std::uint64_t listen(std::string_view label, std::string event);
  void unlisten(std::string_view label, std::string_view event, std::uint64_t id);

  // ----- a later start of the program -----
  // Any thread.
  void set_second_start_handler(std::function<void()> handler);
  // The program was started again while this one runs: the handler runs.
  void second_start();

  // ----- ending the program -----
  // `cleanup` runs before every clean exit: exit() of the Shell, the page's process
  // exit, a quit signal. Any thread.
  void on_exit(std::function<void()> cleanup);
  // Runs the clean-ups (the latest first) on the calling thread, then ends the process
  // through the platform. Any thread; a second caller waits for the first to end it.
  [[noreturn]] void exit(int code);

 private:
  Core(std::shared_ptr<const AppContext> context, Platform& platform, InvokeHandler invoke);

  void deliver_event(const std::string& event, const std::string& payload_json,
                     const std::optional<std::string>& target);
  void run_window_handler(std::string_view label, WindowEvent& event);
  void forget_window(std::string_view label);

  struct Window {
    WindowConfig config;
    WindowEventHandler handler;
    // Event name to the ids of the page's listeners.
    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  };

  std::shared_ptr<const AppContext> context_;
  Platform& platform_;
  InvokeHandler invoke_;
  std::map<std::string, Window, std::less<>> windows_;
  std::uint64_t next_listener_id_ = 1;
  std::weak_ptr<Shell> app_;
  std::mutex second_start_mutex_;
  std::function<void()> second_start_handler_;
  std::mutex exit_mutex_;
  std::vector<std::function<void()>> cleanups_;
  std::mutex exiting_;
};

// The internal events that carry a window's drag-and-drop to its own page.
inline constexpr std::string_view kDragEnterEvent = "quillmar://drag-enter";
inline constexpr std::string_view kDragOverEvent = "quillmar://drag-over";
inline constexpr std::string_view kDragDropEvent = "quillmar://drag-drop";
inline constexpr std::string_view kDragLeaveEvent = "quillmar://drag-leave";

}  // namespace quillmar::shell
