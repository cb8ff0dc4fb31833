#pragma once

#include "app/app_state.h"
#include "backend/auth_tasks.h"

namespace quillmar::app {

// The backend's sign-in tasks reach the uploader, the tray and the overlay through
// these; they hold the uploader's handle, nothing else of the state.
backend::SignInHooks sign_in_hooks(const AppState& state);

}  // namespace quillmar::app
