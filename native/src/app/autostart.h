#pragma once

#include "platform/autostart.h"
#include "support/error.h"

namespace quillmar::app {

// Starts the program with the user's session (enabled) or no longer (disabled), through
// its XDG autostart entry. The settings are not read or changed here. Blocks its caller
// for the file work only; two calls at once: the later one to finish decides.
support::Result<void> set_windows_autostart(const platform::Autostart& autostart, bool enabled);

}  // namespace quillmar::app
