#pragma once

#include "backend/auth_manager.h"
#include "support/error.h"

namespace quillmar::backend {

// Writes the saved sign-in file from the current record. The caller holds the manager.
support::Result<void> save_auth_state(AuthManager& manager);

// Restores the saved sign-in at start-up, refreshing a token that expires soon.
support::Result<void> load_saved_sign_in(AuthManager& manager);

}  // namespace quillmar::backend
