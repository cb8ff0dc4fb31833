#pragma once

#include <memory>
#include <string>

#include "app/app_state.h"
#include "shell/shell.h"

namespace quillmar::app {

inline constexpr std::string_view kMainTrayId = "main";

// The tray menu for the signed-in or signed-out state.
shell::Menu build_tray_menu(bool is_authenticated);

// Replaces the menu of the tray icon "main" for the given state. A missing icon or a
// failure to set the menu is ignored; callers log their own line.
void set_main_tray_menu(shell::Shell& shell, bool is_authenticated);

// Shows a desktop notification on the main thread without waiting for it, so that
// callers holding locks may use it; a failure is only logged.
void show_notification(shell::Shell& shell, const std::string& title, const std::string& body);

// What the tray handlers reach. Both handlers run on the main thread and never wait
// for a lock: everything slow is handed to a task.
struct TrayContext {
  shell::AppHandle app;
  std::shared_ptr<AppState> state;
  Services& services;
};

void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event);
void on_tray_menu_event(TrayContext& context, const shell::TrayMenuEvent& event);

}  // namespace quillmar::app
