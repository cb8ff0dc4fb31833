#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "backend/api_client.h"
#include "backend/auth_state.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/guarded.h"
#include "upload/file_uploader.h"

namespace quillmar::backend {

// Every task here reads what it needs under the AuthManager, releases it, and only
// then copies the token into the FileUploader and the ApiClient.

// Rebuilds the tray menu for the state and logs `log_text` (target quillmar_lib); a
// missing tray icon changes and logs nothing.
void update_tray_menu(shell::Shell& app, bool signed_in, std::string_view log_text);

// Locks the uploader, then its token slot.
void set_uploader_token(const support::Shared<upload::FileUploader>& uploader,
                        std::optional<std::string> token);

// The second task of the setup hook: restores the saved sign-in, copies the token,
// rebuilds the tray menu and shows the overlay.
void auth_init_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                    const support::Shared<upload::FileUploader>& uploader,
                    const support::Shared<ApiClient>& api);

// The fourth task of the setup hook: every 1800 s on `clock`, while signed in, renews
// the token and copies it. Returns when `stop` is requested.
void periodic_token_refresh_task(const support::Shared<AuthManager>& auth,
                                 const support::Shared<ApiClient>& api,
                                 const support::Shared<upload::FileUploader>& uploader,
                                 support::Clock& clock, std::stop_token stop);

// The tray's "login" and "logout" items; both emit auth-state-changed.
void tray_login_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                     const support::Shared<upload::FileUploader>& uploader,
                     const support::Shared<ApiClient>& api, SignInGate& gate);
void tray_logout_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                      const support::Shared<upload::FileUploader>& uploader,
                      const support::Shared<ApiClient>& api);

}  // namespace quillmar::backend
