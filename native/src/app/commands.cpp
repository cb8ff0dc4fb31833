/*
 * Fills the command table group by group; a name added by two groups, or an is_dev_mode added by
 * any of them, throws at the later add.
 */
#include "app/commands.h"

#include "app/auth_commands.h"
#include "app/settings_commands.h"
#include "app/update_commands.h"
#include "app/upload_commands.h"
#include "app/watcher_commands.h"
#include "app/windows.h"

namespace quillmar::app {

void register_commands(Dispatcher& dispatcher) {
  register_window_commands(dispatcher);
  register_settings_commands(dispatcher);
  register_update_commands(dispatcher);
  register_auth_commands(dispatcher);
  register_upload_commands(dispatcher);
  register_watcher_commands(dispatcher);
}

}  // namespace quillmar::app
