/*
 * Describes the program's three secondary windows and the commands that open them or act on the
 * overlay. open_window creates a window only when its label is absent, and otherwise shows and
 * then focuses the existing one. opener turns each options function into a command. Closing and
 * minimising the overlay read the tray settings at the moment of the event, and hide the window
 * when those settings ask for it. Shell errors become command error messages, while
 * show_and_focus_overlay and the close handler discard theirs.
 */
#include "app/windows.h"

#include "support/logging.h"

namespace quillmar::app {

shell::WindowOptions settings_window_options() {
  return {"settings", "settings.html", "Quillmar - Settings", 400, 580, false, true};
}

shell::WindowOptions upload_window_options() {
  return {"upload", "upload.html", "Upload Combat Log - Quillmar", 500, 600, true, true};
}

shell::WindowOptions update_window_options() {
  return {"update", "update.html", "Update - Quillmar", 380, 340, false, true};
}

// A newly created window is returned without a separate show or focus. For an existing window, a
// failed show returns before the focus is tried.
shell::Result<void> open_window(shell::Shell& shell, const shell::WindowOptions& options) {
  if (!shell.has_window(options.label)) {
    auto created = shell.create_window(options);
    // Another open may have created the window between the look-up and here; it is
    // then shown and focused like any existing one.
    if (created || !shell.has_window(options.label))
      return created;
  }
  if (auto shown = shell.show_window(options.label); !shown)
    return shown;
  return shell.focus_window(options.label);
}

// Does nothing when the overlay does not exist, and shell errors are discarded.
void show_and_focus_overlay(shell::Shell& shell) {
  if (!shell.has_window(kOverlayLabel))
    return;
  (void)shell.show_window(kOverlayLabel);
  (void)shell.focus_window(kOverlayLabel);
}

// Only close requests are handled. With close_to_tray off the close goes ahead. With it on, the
// close is cancelled and the overlay is hidden instead.
void on_overlay_window_event(shell::Shell& shell,
                             const support::Shared<model::SettingsManager>& settings,
                             shell::WindowEvent& event) {
  if (event.kind != shell::WindowEventKind::kCloseRequested)
    return;
  // The main thread may wait here: the settings lock is only held briefly elsewhere.
  const bool close_to_tray = settings->lock()->settings.close_to_tray;
  if (!close_to_tray)
    return;
  event.prevent_close = true;
  (void)shell.hide_window(kOverlayLabel);
}

namespace {

CommandResult answer(const shell::Result<void>& result) {
  if (!result)
    return std::unexpected(result.error().message());
  return nullptr;
}

// The options function is called on each run, so every open builds fresh options.
CommandBody opener(shell::WindowOptions (*options)()) {
  return [options](const CommandArgs&, CommandContext& context) -> CommandResult {
    return answer(open_window(*context.app, options()));
  };
}

}  // namespace

void register_window_commands(Dispatcher& dispatcher) {
  dispatcher.add("open_settings_window", opener(&settings_window_options));
  dispatcher.add("open_upload_window", opener(&upload_window_options));
  dispatcher.add("open_update_window", opener(&update_window_options));

  // Reads minimize_to_tray, a separate setting from close_to_tray. With no overlay window the
  // command answers null without doing anything.
  dispatcher.add("minimize_overlay",
                 [](const CommandArgs&, CommandContext& context) -> CommandResult {
                   const bool to_tray = context.state->settings->lock()->settings.minimize_to_tray;
                   auto& shell = *context.app;
                   if (!shell.has_window(kOverlayLabel))
                     return nullptr;
                   return answer(to_tray ? shell.hide_window(kOverlayLabel)
                                         : shell.minimize_window(kOverlayLabel));
                 });

  // The window itself is not changed here: the number is sent as-is in an
  // "overlay-opacity-changed" event, and no range check is made.
  dispatcher.add("update_overlay_opacity",
                 [](const CommandArgs& args, CommandContext& context) -> CommandResult {
                   auto opacity = args.get<double>("opacity");
                   if (!opacity)
                     return std::unexpected(opacity.error());
                   return answer(shell::emit_json(*context.app, "overlay-opacity-changed",
                                                  support::json::Json(*opacity)));
                 });

  dispatcher.add("copy_to_clipboard",
                 [](const CommandArgs& args, CommandContext& context) -> CommandResult {
                   // The text is written to the clipboard through the shell; a failure answers
                   // with its message.
                   auto text = args.get<std::string>("text");
                   if (!text)
                     return std::unexpected(text.error());
                   return answer(context.app->write_clipboard_text(*text));
                 });

  dispatcher.add("select_wow_folder",
                 [](const CommandArgs&, CommandContext& context) -> CommandResult {
                   // Blocks this task's worker until the user answers; the picker itself runs on
                   // the main thread. The command does not fail: a picker that cannot open is a
                   // cancel.
                   auto chosen = context.app->pick_folder("Select World of Warcraft Folder");
                   if (!chosen) {
                     support::logger(support::targets::kLib)
                         ->warn("Folder picker failed: {}", chosen.error().message());
                     return nullptr;
                   }
                   // An empty choice means the user cancelled, which also answers null. Otherwise
                   // the chosen folder is the answer.
                   if (!*chosen)
                     return nullptr;
                   return **chosen;
                 });
}

}  // namespace quillmar::app
