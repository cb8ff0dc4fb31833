#pragma once

#include <optional>
#include <string>

#include "backend/auth_state.h"
#include "support/guarded.h"
#include "support/http_client.h"

namespace quillmar::backend {

using TokenSlot = support::Shared<std::optional<std::string>>;

// The backend REST client. Lock order: the ApiClient before its token slot; the
// ApiClient before the AuthManager (the refresh after HTTP 401 takes the AuthManager
// while the caller holds the ApiClient).
struct ApiClient {
  TokenSlot token;
  support::HttpClient http;
  support::Shared<AuthManager> auth;
  std::string base_url;

  ApiClient(TokenSlot token_slot, support::HttpClient client, support::Shared<AuthManager> manager,
            std::string api_base_url)
      : token(std::move(token_slot)),
        http(std::move(client)),
        auth(std::move(manager)),
        base_url(std::move(api_base_url)) {}
};

}  // namespace quillmar::backend
