/*
 * Implements the native side's Shell over a Core: most calls are carried onto the host's main
 * thread through call_on_main and block until they return, window operations first checking there
 * that the label exists. Tray icons are recorded in a mutex-guarded set once the platform creates
 * them, and set_tray_menu consults it before calling the platform. Notifications and folder
 * picking are posted to the main loop instead; pick_folder then waits on a promise the dialog's
 * callback fulfils.
 */
#include "shell/core_shell.h"

#include <cstdlib>
#include <future>

#include "shell/core.h"

namespace quillmar::shell {

// Only these seven fields are copied; every other field keeps WindowConfig's default rather than
// anything from the configured windows.
WindowConfig window_config_for(const WindowOptions& options) {
  WindowConfig config;
  config.label = options.label;
  config.url = options.url;
  config.title = options.title;
  config.width = options.width;
  config.height = options.height;
  config.resizable = options.resizable;
  config.center = options.center;
  return config;
}

Result<void> CoreShell::emit(std::string_view event, std::string payload_json) {
  // The core posts delivery to the main thread, so this returns at once and never reports an
  // error.
  core_->emit(event, std::move(payload_json));
  return {};
}

bool CoreShell::has_window(std::string_view label) {
  return support::call_on_main(core_->platform(), [&] { return core_->has_window(label); });
}

Result<void> CoreShell::create_window(const WindowOptions& options) {
  return support::call_on_main(core_->platform(),
                               [&] { return core_->create_window(window_config_for(options)); });
}

Result<void> CoreShell::on_window(std::string_view label,
                                  Result<void> (*operation)(Core&, std::string_view)) {
  return support::call_on_main(core_->platform(), [&]() -> Result<void> {
    // The existence check and the operation run in the same main-thread task, so the window cannot
    // vanish between them.
    if (!core_->has_window(label))
      return window_not_found(label);
    return operation(*core_, label);
  });
}

Result<void> CoreShell::show_window(std::string_view label) {
  return on_window(label,
                   [](Core& core, std::string_view l) { return core.platform().show_window(l); });
}

Result<void> CoreShell::hide_window(std::string_view label) {
  return on_window(label,
                   [](Core& core, std::string_view l) { return core.platform().hide_window(l); });
}

Result<void> CoreShell::focus_window(std::string_view label) {
  return on_window(label,
                   [](Core& core, std::string_view l) { return core.platform().focus_window(l); });
}

Result<void> CoreShell::minimize_window(std::string_view label) {
  return on_window(
      label, [](Core& core, std::string_view l) { return core.platform().minimize_window(l); });
}

Result<bool> CoreShell::is_window_visible(std::string_view label) {
  return support::call_on_main(core_->platform(), [&]() -> Result<bool> {
    if (!core_->has_window(label))
      return window_not_found(label);
    return core_->platform().is_window_visible(label);
  });
}

Result<void> CoreShell::on_window_event(std::string_view label, WindowEventHandler handler) {
  return support::call_on_main(
      core_->platform(), [&] { return core_->set_window_handler(label, std::move(handler)); });
}

Result<void> CoreShell::create_tray_icon(TrayIconOptions options) {
  auto created = support::call_on_main(core_->platform(),
                                       [&] { return core_->platform().create_tray_icon(options); });
  // Recorded only on success, so has_tray_icon and set_tray_menu know only icons the platform
  // actually made.
  if (created) {
    std::lock_guard lock(trays_mutex_);
    trays_.insert(options.id);
  }
  return created;
}

bool CoreShell::has_tray_icon(std::string_view id) {
  std::lock_guard lock(trays_mutex_);
  return trays_.contains(id);
}

Result<void> CoreShell::set_tray_menu(std::string_view id, Menu menu) {
  if (!has_tray_icon(id))
    return support::fail("tray icon not found: " + std::string(id));
  return support::call_on_main(core_->platform(),
                               [&] { return core_->platform().set_tray_menu(id, menu); });
}

std::optional<Icon> CoreShell::default_window_icon() {
  const Icon icon = core_->context().default_window_icon;
  // A null pixel pointer is read as having no icon.
  if (icon.rgba == nullptr)
    return std::nullopt;
  return icon;
}

void CoreShell::show_notification(std::string title, std::string body, NotificationFailed failed) {
  // Posted like the events, so it follows the events emitted before it.
  std::weak_ptr<Core> weak = core_;
  core_->platform().post(
      [weak, title = std::move(title), body = std::move(body), failed = std::move(failed)] {
        const auto core = weak.lock();
        if (!core)
          return;
        core->platform().show_notification(title, body,
                                           [failed = std::move(failed)](Result<void> shown) {
                                             // Success is silent; only a failure reaches the
                                             // callback, and only when one was given.
                                             if (!shown && failed)
                                               failed(shown.error());
                                           });
      });
}

Result<std::optional<std::string>> CoreShell::pick_folder(const std::string& title) {
  auto answer = std::make_shared<std::promise<FileDialogAnswer>>();
  auto future = answer->get_future();
  FileDialogOptions options;
  options.title = title;
  options.directory = true;
  // The posted task holds the core strongly and the promise by shared pointer, so both outlive
  // this frame until the dialog answers.
  core_->platform().post([core = core_, options, answer] {
    core->platform().pick_files(options,
                                [answer](FileDialogAnswer chosen) { answer->set_value(chosen); });
  });
  auto chosen = future.get();
  if (!chosen)
    return std::unexpected(chosen.error());
  // A cancelled dialog or an empty selection gives nullopt; with several paths only the first is
  // returned.
  if (!*chosen || (*chosen)->empty())
    return std::optional<std::string>();
  return std::optional<std::string>((*chosen)->front());
}

Result<void> CoreShell::write_clipboard_text(const std::string& text) {
  return support::call_on_main(core_->platform(),
                               [&] { return core_->platform().write_clipboard_text(text); });
}

Result<std::filesystem::path> CoreShell::app_data_dir() {
  // Not carried to the main thread: the platform's app_data_dir runs on the calling thread.
  return core_->platform().app_data_dir();
}

void CoreShell::on_second_start(std::function<void()> handler) {
  core_->set_second_start_handler(std::move(handler));
}

void CoreShell::on_exit(std::function<void()> cleanup) {
  core_->on_exit(std::move(cleanup));
}

void CoreShell::exit(int code) {
  core_->exit(code);
}

}  // namespace quillmar::shell
