#pragma once

#include "app/dispatcher.h"

namespace quillmar::app {

// check_for_updates, check_for_updates_detailed, download_and_install_update.
void register_update_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
