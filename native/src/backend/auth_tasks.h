#pragma once

#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/api_client.h"
#include "backend/auth_manager.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"

namespace quillmar::backend {

// What a change of sign-in does outside the backend: the uploader's token, the tray
// menu and the overlay. app/ supplies them when it wires the program together.
struct SignInHooks {
  // Copies the token (empty text when signed out) into the file uploader.
  std::function<void(std::optional<std::string>)> set_uploader_token;
  // Rebuilds the main tray menu for the state; false when there is no tray icon.
  std::function<bool(shell::Shell&, bool signed_in)> set_tray_menu;
  // Shows and focuses the overlay; false when there is no overlay window.
  std::function<bool(shell::Shell&)> show_overlay;
};

// Every task here reads what it needs under the AuthManager, releases it, and only
// then copies the token into the FileUploader and the ApiClient.

// Rebuilds the tray menu for the state and logs `log_text` (target quillmar_lib); a
// missing tray icon changes and logs nothing.
void update_tray_menu(const SignInHooks& hooks, shell::Shell& app, bool signed_in,
                      std::string_view log_text);

// The second task of the setup hook: restores the saved sign-in, copies the token,
// rebuilds the tray menu and shows the overlay.
void auth_init_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                    const SignInHooks& hooks, const support::Shared<ApiClient>& api);

// The fourth task of the setup hook: every 1800 s on `clock`, while signed in, renews
// the token and copies it. Returns when `stop` is requested.
void periodic_token_refresh_task(const support::Shared<AuthManager>& auth,
                                 const support::Shared<ApiClient>& api, const SignInHooks& hooks,
                                 support::Clock& clock, std::stop_token stop);

// The tray's "login" and "logout" items; both emit auth-state-changed.
void tray_login_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                     const SignInHooks& hooks, const support::Shared<ApiClient>& api,
                     SignInGate& gate);
void tray_logout_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                      const SignInHooks& hooks, const support::Shared<ApiClient>& api);

}  // namespace quillmar::backend
