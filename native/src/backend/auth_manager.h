#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "backend/auth_state.h"
#include "platform/browser.h"
#include "platform/token_protection.h"
#include "shell/shell.h"
#include "support/clock.h"
#include "support/error.h"
#include "support/guarded.h"

namespace quillmar::backend {

// What sign-in, restore and refresh take from outside the state; every member has a
// product default.
struct AuthEnvironment {
  // None: the system clock. Outlives the state.
  support::Clock* clock = nullptr;
  // None: the Secret Service, or where none answers the key file.
  std::shared_ptr<platform::TokenProtection> protection;
  // None: xdg-open.
  platform::BrowserOpener open_browser;
  std::vector<std::uint16_t> callback_ports = {8420, 8421, 8422, 8423, 8424};
  // An abandoned sign-in holds the AuthManager; the wait for the callback ends here.
  support::Millis callback_wait = std::chrono::minutes(5);
};

// The AuthManager's fixed surroundings: the two base addresses and the environment
// with its defaults filled in.
class AuthContext {
 public:
  AuthContext(std::string api_base_url, std::string web_base_url, AuthEnvironment environment);

  const std::string& api_base_url() const { return api_base_url_; }
  const std::string& web_base_url() const { return web_base_url_; }
  support::Clock& clock() const { return *clock_; }
  platform::TokenProtection& protection() const { return *environment_.protection; }
  const platform::BrowserOpener& open_browser() const { return environment_.open_browser; }
  const std::vector<std::uint16_t>& callback_ports() const { return environment_.callback_ports; }
  support::Millis callback_wait() const { return environment_.callback_wait; }

 private:
  std::string api_base_url_;
  std::string web_base_url_;
  AuthEnvironment environment_;
  std::unique_ptr<support::SystemClock> system_clock_;
  support::Clock* clock_;
};

// The sign-in manager. Sign-in, refresh, restore and logout run while holding it, so
// they never overlap. Lock order: the AuthManager before its AuthState; nothing waits
// for the ApiClient or the FileUploader while holding the AuthManager (the ApiClient
// takes the AuthManager while its caller holds it). The AuthState is locked only for
// short steps, never across the network.
struct AuthManager {
  shell::AppHandle app;  // none until the restore at start-up stores it
  support::Shared<AuthState> state;
  std::shared_ptr<const AuthContext> context;

  AuthManager(support::Shared<AuthState> auth_state,
              std::shared_ptr<const AuthContext> auth_context)
      : state(std::move(auth_state)), context(std::move(auth_context)) {}

  // Neither waits: while the AuthState is locked elsewhere they answer none and the
  // default record.
  std::optional<std::string> get_access_token() const;
  AuthState auth_state_snapshot() const;

  // Clears the sign-in and saves.
  support::Result<void> auth_logout();
};

// Lets a new sign-in end the one that waits for its callback: the waiting flow holds
// the AuthManager, so this sits outside it. Thread-safe.
class SignInGate {
 public:
  // Cancels the earlier flow, if it still waits, and answers the new flow's token.
  std::stop_token enter();

 private:
  std::mutex mutex_;
  std::stop_source current_;
};

}  // namespace quillmar::backend
