/*
 * Builds the AuthManager's surroundings with their defaults, reads and clears the sign-in record,
 * and lets a new sign-in cancel one that still waits. The two readers use try_lock so they never
 * wait, while logout locks the record, clears it and then saves outside the lock.
 */
#include "backend/auth_manager.h"

#include "backend/saved_sign_in.h"
#include "platform/secret_service_key_store.h"
#include "support/logging.h"

namespace quillmar::backend {

AuthContext::AuthContext(std::string api_base_url, std::string web_base_url,
                         AuthEnvironment environment)
    : api_base_url_(std::move(api_base_url)),
      web_base_url_(std::move(web_base_url)),
      environment_(std::move(environment)) {
  // A clock given in the environment is borrowed. Otherwise the context owns a SystemClock and
  // points at it, so clock() always has a target.
  if (environment_.clock) {
    clock_ = environment_.clock;
  } else {
    system_clock_ = std::make_unique<support::SystemClock>();
    clock_ = system_clock_.get();
  }
  if (!environment_.protection) {
    environment_.protection =
        std::make_shared<platform::TokenProtection>(platform::secret_service_key_store());
  }
  if (!environment_.open_browser)
    environment_.open_browser = [](const std::string& url) {
      return platform::open_in_browser(url);
    };
}

std::optional<std::string> AuthManager::get_access_token() const {
  // If another thread holds the AuthState, this answers none at once instead of waiting.
  auto record = state->try_lock();
  if (!record)
    return std::nullopt;
  return (*record)->access_token;
}

AuthState AuthManager::auth_state_snapshot() const {
  auto record = state->try_lock();
  if (!record)
    return AuthState();
  return record->get();
}

support::Result<void> AuthManager::auth_logout() {
  {
    auto record = state->lock();
    // device_id is kept, so the signed-out record still carries the device.
    record->is_authenticated = false;
    record->access_token.reset();
    record->refresh_token.reset();
    record->user_id.reset();
    record->expires_at.reset();
  }
  // The save runs after the lock is released. A save failure is returned even though the record in
  // memory is already cleared.
  if (auto saved = save_auth_state(*this); !saved)
    return saved;
  support::logger(support::targets::kAuth)->info("Logged out successfully");
  return {};
}

std::stop_token SignInGate::enter() {
  std::lock_guard lock(mutex_);
  // Stopping the old source wakes any flow that waits on its token. The new source starts
  // unstopped.
  current_.request_stop();
  current_ = std::stop_source();
  return current_.get_token();
}

}  // namespace quillmar::backend
