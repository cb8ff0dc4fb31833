#pragma once

#include "app/dispatcher.h"

namespace quillmar::backend {

// authenticate, get_auth_state, logout, get_my_guilds.
void register_backend_commands(app::Dispatcher& dispatcher);

}  // namespace quillmar::backend
