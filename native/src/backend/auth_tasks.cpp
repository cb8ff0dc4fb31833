/*
 * Runs the tasks that change the sign-in: restore at start-up, the periodic refresh, and tray
 * login and logout. Each task locks the AuthManager for its backend step, copies the resulting
 * token out and releases the lock. Only then does it hand the token to the uploader hook and the
 * ApiClient. Tasks that end in a known state then update the tray and, from the tray, emit
 * auth-state-changed.
 */
#include "backend/auth_tasks.h"

#include "backend/browser_sign_in.h"
#include "backend/saved_sign_in.h"
#include "backend/token_refresh.h"
#include "support/logging.h"

namespace quillmar::backend {
namespace {

constexpr auto kRefreshInterval = std::chrono::seconds(1800);

auto log() {
  return support::logger(support::targets::kLib);
}

const char* bool_text(bool value) {
  return value ? "true" : "false";
}

}  // namespace

void update_tray_menu(const SignInHooks& hooks, shell::Shell& app, bool signed_in,
                      std::string_view log_text) {
  // set_tray_menu answers false when there is no tray icon, and then nothing is logged.
  if (hooks.set_tray_menu(app, signed_in))
    log()->info("{}", log_text);
}

void auth_init_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                    const SignInHooks& hooks, const support::Shared<ApiClient>& api) {
  bool signed_in = false;
  std::optional<std::string> token;
  {
    auto manager = auth->lock();
    // The handle is stored under the same lock as the load, before it runs.
    manager->app = app;
    if (auto loaded = load_saved_sign_in(*manager); !loaded) {
      log()->error("Failed to initialize auth: {}", loaded.error().message());
      // On a load failure the task returns early: no token is copied, the tray is left as it was
      // and the overlay is not shown.
      return;
    }
    signed_in = manager->auth_state_snapshot().is_authenticated;
    log()->info("Auth initialized - is_authenticated: {}", bool_text(signed_in));
    // The token is copied while the manager is held. It is used after the block, so api->lock() is
    // never taken while the AuthManager is held.
    token = manager->get_access_token();
  }
  if (token) {
    hooks.set_uploader_token(*token);
    log()->info("Access token synced to file uploader");
    api->lock()->set_token(*token);
    log()->info("Access token synced to api_client");
  }
  update_tray_menu(
      hooks, *app, signed_in,
      std::string("Tray menu updated to reflect initial auth state: ") + bool_text(signed_in));
  if (hooks.show_overlay(*app)) {
    log()->info("Showing overlay on startup - authenticated: {}", bool_text(signed_in));
  }
}

void periodic_token_refresh_task(const support::Shared<AuthManager>& auth,
                                 const support::Shared<ApiClient>& api, const SignInHooks& hooks,
                                 support::Clock& clock, std::stop_token stop) {
  // sleep_for answers false once stop is requested, which ends the loop. Each pass starts with the
  // wait, so the first refresh comes 1800 s after start.
  while (clock.sleep_for(kRefreshInterval, stop)) {
    log()->info("Periodic token refresh check...");
    std::optional<std::string> token;
    {
      auto manager = auth->lock();
      // `continue` releases the manager and goes back to waiting. When signed out, or after a
      // failed refresh, the ApiClient and the uploader keep their tokens.
      if (!manager->auth_state_snapshot().is_authenticated)
        continue;
      if (auto refreshed = refresh_access_token(*manager); !refreshed) {
        log()->error("Periodic token refresh failed: {}", refreshed.error().message());
        continue;
      }
      log()->info("Token refreshed successfully");
      token = manager->get_access_token();
    }
    if (!token)
      continue;
    api->lock()->set_token(*token);
    hooks.set_uploader_token(*token);
    log()->info("Refreshed token synced to api_client and uploader");
  }
}

void tray_login_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                     const SignInHooks& hooks, const support::Shared<ApiClient>& api,
                     SignInGate& gate) {
  // The gate is entered before the AuthManager is taken. This cancels an earlier flow that still
  // waits while holding the manager, so this call can get the lock.
  auto cancel = gate.enter();
  std::optional<std::string> token;
  {
    auto manager = auth->lock();
    auto result = start_oauth_flow(*manager, std::move(cancel));
    if (!result) {
      log()->error("Tray login failed: {}", result.error().message());
      return;
    }
    // A false result means the browser did not open. It is logged as a cancel, and the tray and
    // the event are left alone.
    if (!*result) {
      log()->info("Tray login cancelled");
      return;
    }
    log()->info("Tray login successful");
    token = manager->get_access_token();
  }
  if (token) {
    hooks.set_uploader_token(*token);
    api->lock()->set_token(*token);
  }
  // The tray is set to signed in even when no token was read back.
  update_tray_menu(hooks, *app, true, "Tray menu updated to logged in state");
  (void)shell::emit_json(*app, "auth-state-changed", support::json::Json(true));
}

void tray_logout_task(const shell::AppHandle& app, const support::Shared<AuthManager>& auth,
                      const SignInHooks& hooks, const support::Shared<ApiClient>& api) {
  {
    auto manager = auth->lock();
    if (auto done = manager->auth_logout(); !done)
      log()->error("Logout error: {}", done.error().message());
  }
  // This runs even when logout's save failed. The clients get empty text rather than an absent
  // token.
  api->lock()->set_token(std::string());
  hooks.set_uploader_token(std::string());
  update_tray_menu(hooks, *app, false, "Tray menu updated to logged out state");
  (void)shell::emit_json(*app, "auth-state-changed", support::json::Json(false));
}

}  // namespace quillmar::backend
