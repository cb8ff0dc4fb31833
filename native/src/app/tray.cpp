/*
 * Builds the tray menu and reacts to tray icon clicks and menu choices. The item ids built in
 * build_tray_menu are the strings that on_tray_menu_event matches, so adding an item means
 * changing both. Sign-in, sign-out and opening windows are spawned onto the runtime, so the
 * handlers return at once without waiting for a lock.
 */
#include "app/tray.h"

#include "app/sign_in_hooks.h"
#include "app/windows.h"
#include "backend/auth_tasks.h"
#include "support/logging.h"

namespace quillmar::app {

shell::Menu build_tray_menu(bool is_authenticated) {
  using shell::MenuItem;
  shell::Menu menu;
  menu.push_back(MenuItem::item("show_overlay", "Show Overlay"));
  // The upload entry appears only while signed in; login and logout below swap the same way.
  if (is_authenticated)
    menu.push_back(MenuItem::item("upload_log", "Upload Log..."));
  menu.push_back(MenuItem::item("settings", "Settings"));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item(
      "status", is_authenticated ? "Status: Logged In" : "Status: Not Logged In", false));
  menu.push_back(MenuItem::separator());
  if (is_authenticated) {
    menu.push_back(MenuItem::item("logout", "Logout"));
  } else {
    menu.push_back(MenuItem::item("login", "Login with Quillmar"));
  }
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("check_updates", "Check for Updates"));
  menu.push_back(MenuItem::separator());
  menu.push_back(MenuItem::item("quit", "Quit"));
  return menu;
}

void set_main_tray_menu(shell::Shell& shell, bool is_authenticated) {
  // Before the icon exists this does nothing, and a failure from set_tray_menu is dropped.
  if (!shell.has_tray_icon(kMainTrayId))
    return;
  (void)shell.set_tray_menu(kMainTrayId, build_tray_menu(is_authenticated));
}

void show_notification(shell::Shell& shell, const std::string& title, const std::string& body) {
  shell.show_notification(title, body, [](const support::Error& error) {
    support::logger(support::targets::kTray)
        ->error("Failed to show notification: {}", error.message());
  });
}

void on_tray_icon_event(shell::Shell& shell, const shell::TrayIconEvent& event) {
  // Only the release of the left button counts, so one click toggles the overlay once and not on
  // both press and release.
  if (event.kind != shell::TrayIconEvent::Kind::kClick ||
      event.button != shell::MouseButton::kLeft || event.state != shell::MouseButtonState::kUp) {
    return;
  }
  if (!shell.has_window(kOverlayLabel))
    return;
  const auto visible = shell.is_window_visible(kOverlayLabel);
  // When visibility cannot be read, the overlay is treated as hidden and is shown and focused.
  if (visible && *visible) {
    (void)shell.hide_window(kOverlayLabel);
  } else {
    (void)shell.show_window(kOverlayLabel);
    (void)shell.focus_window(kOverlayLabel);
  }
}

namespace {

void start_open_window_task(TrayContext& context, const char* name,
                            shell::WindowOptions (*options)()) {
  // `options` is a function pointer that is called inside the task, so the window options are
  // built off the main thread; the result of open_window is discarded.
  context.services.runtime.spawn(
      name, [app = context.app, options] { (void)open_window(*app, options()); });
}

}  // namespace

void on_tray_menu_event(TrayContext& context, const shell::TrayMenuEvent& event) {
  const std::string& id = event.id;
  if (id == "quit") {
    // Quit asks the shell to exit with code 0.
    context.app->exit(0);
  } else if (id == "login") {
    // The overlay is shown at once on the main thread; the sign-in itself runs in the task spawned
    // next.
    show_and_focus_overlay(*context.app);
    context.services.runtime.spawn(
        "tray_login", [app = context.app, state = context.state, &services = context.services] {
          backend::tray_login_task(app, state->auth_manager, sign_in_hooks(*state),
                                   state->api_client, services.sign_in_gate);
        });
  } else if (id == "logout") {
    context.services.runtime.spawn("tray_logout", [app = context.app, state = context.state] {
      backend::tray_logout_task(app, state->auth_manager, sign_in_hooks(*state), state->api_client);
    });
  } else if (id == "settings") {
    start_open_window_task(context, "tray_open_settings", &settings_window_options);
  } else if (id == "upload_log") {
    start_open_window_task(context, "tray_open_upload", &upload_window_options);
  } else if (id == "check_updates") {
    // This entry writes its own log line, which is why it does not go through
    // start_open_window_task.
    context.services.runtime.spawn("tray_open_update", [app = context.app] {
      support::logger(support::targets::kLib)->info("Opening update window from tray menu...");
      (void)open_window(*app, update_window_options());
    });
  } else if (id == "show_overlay") {
    // An id that matches none of the branches is ignored.
    show_and_focus_overlay(*context.app);
  }
}

}  // namespace quillmar::app
