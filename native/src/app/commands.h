#pragma once

#include "app/dispatcher.h"

namespace quillmar::app {

// Fills the dispatcher with every command of the program.
void register_commands(Dispatcher& dispatcher);

}  // namespace quillmar::app
