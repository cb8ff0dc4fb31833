#include "app/dispatcher.h"
#include "app/windows.h"
#include "backend/backend_commands.h"

namespace quillmar::app {

void register_commands(Dispatcher& dispatcher) {
  register_window_commands(dispatcher);
  backend::register_backend_commands(dispatcher);
}

}  // namespace quillmar::app
