#pragma once

#include "backend/auth_manager.h"
#include "support/error.h"

namespace quillmar::backend {

// Renews the access token with the current one and saves. The caller holds the manager.
support::Result<void> refresh_access_token(AuthManager& manager);

}  // namespace quillmar::backend
