#pragma once

#include <stop_token>

#include "backend/auth_manager.h"
#include "support/error.h"

namespace quillmar::backend {

// The browser sign-in: true when signed in and saved, false when the browser could not
// be opened. `cancel` ends a wait for the callback (a newer sign-in). The caller holds
// the manager for the whole flow.
support::Result<bool> start_oauth_flow(AuthManager& manager, std::stop_token cancel = {});

}  // namespace quillmar::backend
