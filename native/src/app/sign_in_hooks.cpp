/*
 * Builds the callbacks the backend's sign-in tasks use. The tray and overlay hooks return false
 * when the icon or window does not exist yet, so the caller can tell that nothing was changed.
 */
#include "app/sign_in_hooks.h"

#include "app/tray.h"
#include "app/windows.h"

namespace quillmar::app {

backend::SignInHooks sign_in_hooks(const AppState& state) {
  return {
      .set_uploader_token =
          [uploader = state.file_uploader](std::optional<std::string> token) {
            upload::set_uploader_token(uploader, std::move(token));
          },
      .set_tray_menu =
          [](shell::Shell& app, bool signed_in) {
            if (!app.has_tray_icon(kMainTrayId))
              return false;
            set_main_tray_menu(app, signed_in);
            return true;
          },
      .show_overlay =
          [](shell::Shell& app) {
            if (!app.has_window(kOverlayLabel))
              return false;
            show_and_focus_overlay(app);
            return true;
          },
  };
}

}  // namespace quillmar::app
