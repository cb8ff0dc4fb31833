#pragma once

#include <functional>

#include "shell/platform.h"

namespace quillmar::hosts::gtk {

// Opens the file or folder picker (the desktop's own through GtkFileChooserNative)
// without blocking the main loop; `done` runs once on the main thread with the chosen
// paths, or nullopt when the user cancels.
void pick_files(const shell::FileDialogOptions& options,
                std::function<void(shell::FileDialogAnswer)> done);

}  // namespace quillmar::hosts::gtk
