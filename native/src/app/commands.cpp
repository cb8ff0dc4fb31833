#include "app/dispatcher.h"
#include "app/settings_commands.h"
#include "app/updates.h"
#include "app/windows.h"
#include "backend/backend_commands.h"

namespace quillmar::app {

void register_commands(Dispatcher& dispatcher) {
  register_window_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_update_commands(dispatcher);
  backend::register_backend_commands(dispatcher);
}

}  // namespace quillmar::app
