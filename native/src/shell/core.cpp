/*
 * Routes a page's traffic through the shell. handle_message parses a protocol request and hands it
 * to call, which sends plugin-prefixed commands through the permission check to the plugin runner
 * and all others to the invoke handler, with every reply wrapped so it is delivered once. Windows
 * are kept by label with their configuration, event handler and per-page listener sets; emit posts
 * to the main loop and deliver_event sends only to windows listening for the event. Exit runs the
 * registered clean-ups newest first, then ends the process through the platform.
 */
#include "shell/core.h"

#include <atomic>
#include <cstdlib>
#include <exception>

#include "shell/core_shell.h"
#include "shell/plugins.h"
#include "shell/protocol.h"
#include "support/logging.h"

namespace quillmar::shell {
namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

auto log() {
  return support::logger(support::targets::kShell);
}

// Calls the wrapped responder once; later calls are dropped, so that a reply can never
// reach a page twice whatever the command does.
std::function<void(CommandReply)> once(std::function<void(CommandReply)> respond) {
  // The flag is shared by every copy of the returned function, so copies handed to other threads
  // still deliver only the first reply; exchange makes the test and the set one atomic step.
  auto done = std::make_shared<std::atomic<bool>>(false);
  return [done, respond = std::move(respond)](CommandReply reply) {
    if (!done->exchange(true))
      respond(std::move(reply));
  };
}

std::string_view drag_event_name(DragDropEvent::Kind kind) {
  switch (kind) {
    case DragDropEvent::Kind::kEnter:
      return kDragEnterEvent;
    case DragDropEvent::Kind::kOver:
      return kDragOverEvent;
    case DragDropEvent::Kind::kDrop:
      return kDragDropEvent;
    case DragDropEvent::Kind::kLeave:
      return kDragLeaveEvent;
  }
  return kDragDropEvent;
}

}  // namespace

std::shared_ptr<Core> Core::create(std::shared_ptr<const AppContext> context, Platform& platform,
                                   InvokeHandler invoke) {
  // Plain new because the constructor is private; the core must live in a shared_ptr since app()
  // and emit rely on shared_from_this and weak_from_this.
  return std::shared_ptr<Core>(new Core(std::move(context), platform, std::move(invoke)));
}

Core::Core(std::shared_ptr<const AppContext> context, Platform& platform, InvokeHandler invoke)
    : context_(std::move(context)), platform_(platform), invoke_(std::move(invoke)) {}

AppHandle Core::app() {
  // app_ is weak, so the core does not keep its own Shell alive; while any holder keeps it,
  // callers share one CoreShell, and a new one is built after all are released.
  if (auto shell = app_.lock())
    return shell;
  auto shell = std::make_shared<CoreShell>(shared_from_this());
  app_ = shell;
  return shell;
}

Result<void> Core::start(const SetupHook& setup) {
  for (const auto& window : context_->config.windows) {
    if (!window.create)
      continue;
    if (auto created = create_window(window); !created)
      return created;
  }
  if (!setup)
    return {};
  if (auto done = setup(app()); !done)
    return support::fail("the setup hook failed: " + done.error().message());
  return {};
}

Result<ServedAsset> Core::serve(std::string_view path) const {
  return serve_asset(context_->assets, context_->config.security_policy, path);
}

std::string Core::page_object_script() const {
  std::string script;
  for (const auto part : context_->page_scripts) {
    script.append(part);
    // A newline goes after any part not ending in one, so one script's last statement cannot run
    // into the next; e.g. parts "a()" and "b()\n" give "a()\nb()\n".
    if (!script.empty() && script.back() != '\n')
      script += '\n';
  }
  return script;
}

void Core::handle_message(const Caller& caller, std::string_view message,
                          std::function<void(std::string)> reply) {
  auto request = protocol::parse_request(message);
  if (!request) {
    // Id 0 is used because a request that did not parse yields no id of its own.
    reply(protocol::reply(0, CommandReply::failure(request.error().message())));
    return;
  }
  const auto id = request->id;
  call(caller, std::move(request->cmd), std::move(request->args),
       [id, reply = std::move(reply)](CommandReply answer) { reply(protocol::reply(id, answer)); });
}

void Core::call(const Caller& caller, std::string command, CommandPayload payload,
                std::function<void(CommandReply)> respond) {
  // Wrapped before anything else, so a command that replies and then throws cannot produce a
  // second reply from the catch blocks below.
  respond = once(std::move(respond));
  // Nothing thrown by a command crosses into the host: it becomes the call's error.
  try {
    if (command.starts_with(kPluginPrefix)) {
      if (auto allowed = check_plugin_command(context_->authority, command, caller); !allowed) {
        respond(CommandReply::failure(allowed.error().message()));
        return;
      }
      // Plugins read named arguments only: a bytes payload or a non-object has none.
      const auto* args = std::get_if<support::json::Json>(&payload);
      static const support::json::Json kNoArgs = support::json::Json::object();
      run_plugin_command(*this, caller, command,
                         args != nullptr && args->is_object() ? *args : kNoArgs, respond);
      return;
    }
    CommandCall invocation{command, caller.window_label, std::move(payload), app(), respond};
    // The invoke handler returns false for a name it does not handle, which is reported exactly
    // like having no handler at all.
    if (!invoke_ || !invoke_(invocation))
      respond(CommandReply::failure("Command " + command + " not found"));
  } catch (const std::exception& e) {
    log()->error("Command {} failed: {}", command, e.what());
    respond(CommandReply::failure(e.what()));
  } catch (...) {
    respond(CommandReply::failure("Command " + command + " failed"));
  }
}

void Core::page_loaded(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end())
    it->second.listeners.clear();
}

bool Core::request_close(std::string_view label) {
  if (!has_window(label))
    return false;
  WindowEvent event{WindowEventKind::kCloseRequested};
  run_window_handler(label, event);
  // The handler may set prevent_close on the event it got by reference; then the platform is never
  // asked to close.
  if (event.prevent_close)
    return false;
  if (auto closed = platform_.close_window(label); !closed) {
    log()->warn("Failed to close window {}: {}", label, closed.error().message());
    return false;
  }
  window_destroyed(label);
  return true;
}

void Core::window_destroyed(std::string_view label) {
  if (!has_window(label))
    return;
  WindowEvent event{WindowEventKind::kDestroyed};
  run_window_handler(label, event);
  forget_window(label);
}

void Core::drag_drop(std::string_view label, const DragDropEvent& event) {
  const auto* config = window(label);
  // A window without drag-and-drop handling reports nothing.
  if (config == nullptr || !config->drag_drop_enabled)
    return;
  if (event.kind == DragDropEvent::Kind::kDrop) {
    WindowEvent window_event{WindowEventKind::kDragDrop};
    run_window_handler(label, window_event);
  }
  support::json::Ordered payload = support::json::Ordered::object();
  // Payload shape per kind: enter and drop carry paths and position, over carries position only,
  // leave an empty object; e.g. a drop at (10, 20) gives {"paths": [...], "position": {"x": 10,
  // "y": 20}}.
  if (event.kind == DragDropEvent::Kind::kEnter || event.kind == DragDropEvent::Kind::kDrop)
    payload["paths"] = event.paths;
  if (event.kind != DragDropEvent::Kind::kLeave) {
    payload["position"] = support::json::Ordered::object();
    payload["position"]["x"] = event.x;
    payload["position"]["y"] = event.y;
  }
  emit(drag_event_name(event.kind), support::json::write(payload), std::string(label));
}

bool Core::has_window(std::string_view label) const {
  return windows_.contains(label);
}

const WindowConfig* Core::window(std::string_view label) const {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second.config;
}

Result<void> Core::create_window(WindowConfig config) {
  if (config.label.empty())
    return support::fail("a window needs a label");
  if (has_window(config.label))
    return support::fail("a window with the label " + config.label + " already exists");
  if (auto created = platform_.create_window(config); !created)
    return created;
  std::string label = config.label;
  // The label is copied before config is moved into the map, since key and value would otherwise
  // both come from the same moved-from object.
  windows_.emplace(std::move(label), Window{std::move(config), {}, {}});
  return {};
}

Result<void> Core::set_window_handler(std::string_view label, WindowEventHandler handler) {
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return window_not_found(label);
  it->second.handler = std::move(handler);
  return {};
}

void Core::emit(std::string_view event, std::string payload_json,
                std::optional<std::string> target) {
  // Posted in emission order; the main loop runs posts in order, so every window sees
  // the events in the order they were emitted.
  std::weak_ptr<Core> weak = weak_from_this();
  // The task holds only a weak reference, so a queued event does not keep the core alive; if the
  // core is gone when the task runs, the event is dropped.
  platform_.post([weak, event = std::string(event), payload = std::move(payload_json),
                  target = std::move(target)] {
    if (auto core = weak.lock())
      core->deliver_event(event, payload, target);
  });
}

void Core::deliver_event(const std::string& event, const std::string& payload_json,
                         const std::optional<std::string>& target) {
  const std::string message = protocol::event(event, payload_json);
  for (const auto& [label, window] : windows_) {
    if (target && *target != label)
      continue;
    const auto listeners = window.listeners.find(event);
    if (listeners == window.listeners.end() || listeners->second.empty())
      continue;
    platform_.deliver(label, message);
  }
}

std::uint64_t Core::listen(std::string_view label, std::string event) {
  // Ids come from one counter across all windows and events, starting at 1; an unknown label still
  // consumes and returns an id without registering anything.
  const auto id = next_listener_id_++;
  if (auto it = windows_.find(label); it != windows_.end())
    it->second.listeners[std::move(event)].insert(id);
  return id;
}

void Core::unlisten(std::string_view label, std::string_view event, std::uint64_t id) {
  const auto it = windows_.find(label);
  if (it == windows_.end())
    return;
  const auto listeners = it->second.listeners.find(event);
  if (listeners == it->second.listeners.end())
    return;
  listeners->second.erase(id);
  if (listeners->second.empty())
    it->second.listeners.erase(listeners);
}

void Core::run_window_handler(std::string_view label, WindowEvent& event) {
  const auto it = windows_.find(label);
  if (it == windows_.end() || !it->second.handler)
    return;
  // Copied: the handler may close the window and so erase itself.
  auto handler = it->second.handler;
  try {
    // Errors are logged, not returned: whatever the handler set on the event before throwing still
    // counts, so closing goes ahead unless prevent_close was set.
    handler(event);
  } catch (const std::exception& e) {
    log()->error("Window event handler of {} failed: {}", label, e.what());
  }
}

void Core::forget_window(std::string_view label) {
  if (auto it = windows_.find(label); it != windows_.end())
    windows_.erase(it);
}

void Core::set_second_start_handler(std::function<void()> handler) {
  std::lock_guard lock(second_start_mutex_);
  second_start_handler_ = std::move(handler);
}

void Core::second_start() {
  std::function<void()> handler;
  {
    std::lock_guard lock(second_start_mutex_);
    // Copied under the lock and run outside it, so the handler may itself call
    // set_second_start_handler without deadlocking.
    handler = second_start_handler_;
  }
  if (!handler)
    return;
  try {
    handler();
  } catch (const std::exception& e) {
    log()->error("Handling a second start failed: {}", e.what());
  }
}

void Core::on_exit(std::function<void()> cleanup) {
  std::lock_guard lock(exit_mutex_);
  cleanups_.push_back(std::move(cleanup));
}

void Core::exit(int code) {
  // Never released: the process ends while it is held.
  exiting_.lock();
  std::vector<std::function<void()>> cleanups;
  {
    std::lock_guard lock(exit_mutex_);
    // Swapped out under the lock so the clean-ups run without holding it, and an on_exit called
    // from inside a clean-up does not deadlock.
    cleanups.swap(cleanups_);
  }
  for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it) {
    try {
      (*it)();
    } catch (const std::exception& e) {
      log()->error("Cleaning up before the exit failed: {}", e.what());
    }
  }
  platform_.exit(code);
  std::abort();  // a platform's exit never returns
}

}  // namespace quillmar::shell
