#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shell/shell.h"
#include "support/guarded.h"

namespace quillmar::backend {

// The sign-in record.
struct AuthState {
  bool is_authenticated = false;
  std::string device_id;
  std::optional<std::string> user_id;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;  // Unix seconds

  static AuthState signed_out(std::string device_id) {
    AuthState state;
    state.device_id = std::move(device_id);
    return state;
  }
};

// The sign-in manager. Sign-in, refresh, restore and logout run while holding it.
// Lock order: the AuthManager before its AuthState; nothing waits for the ApiClient or
// the FileUploader while holding the AuthManager.
struct AuthManager {
  shell::AppHandle app;  // none until the first sign-in or restore stores it
  support::Shared<AuthState> state;

  explicit AuthManager(support::Shared<AuthState> auth_state) : state(std::move(auth_state)) {}
};

}  // namespace quillmar::backend
