#pragma once

#include "app/dispatcher.h"
#include "model/settings.h"
#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::app {

inline constexpr std::string_view kOverlayLabel = "overlay";

// The windows opened on request; at most one window per label exists.
shell::WindowOptions settings_window_options();
shell::WindowOptions upload_window_options();
shell::WindowOptions update_window_options();

// Shows and then focuses the window when it exists (size and position untouched);
// otherwise creates it, which gives it the focus as new windows get it.
shell::Result<void> open_window(shell::Shell& shell, const shell::WindowOptions& options);

// Shows and focuses the overlay when it exists; failures are ignored.
void show_and_focus_overlay(shell::Shell& shell);

// The overlay's window-event handler (main thread): a close request hides the window
// instead when closeToTray is set; every other event is ignored.
void on_overlay_window_event(shell::Shell& shell,
                             const support::Shared<model::SettingsManager>& settings,
                             shell::WindowEvent& event);

// open_settings_window, open_upload_window, open_update_window, minimize_overlay,
// update_overlay_opacity, copy_to_clipboard, select_wow_folder.
void register_window_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
