#pragma once

#include "app/dispatcher.h"

namespace quillmar::app {

// authenticate, get_auth_state, logout, get_my_guilds.
void register_auth_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
