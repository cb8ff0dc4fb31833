/*
 * The sign-in record that is shared under a lock and saved. A signed-out record keeps only its
 * device id.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillmar::backend {

// The sign-in record.
struct AuthState {
  bool is_authenticated = false;
  std::string device_id;
  std::optional<std::string> user_id;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_at;  // Unix seconds

  // All optional fields are empty and is_authenticated is false; only device_id is set.
  static AuthState signed_out(std::string device_id) {
    AuthState state;
    state.device_id = std::move(device_id);
    return state;
  }
  friend bool operator==(const AuthState&, const AuthState&) = default;
};

}  // namespace quillmar::backend
