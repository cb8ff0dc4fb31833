#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/error.h"

namespace quillmar::hosts::gtk {

// Replaces the clipboard's content with plain text. Main thread.
support::Result<void> write_clipboard_text(const std::string& text);

// Opens an address (or a path) with the desktop's default handler. The address is
// handed over as it is, never through a shell.
support::Result<void> open_with_default_handler(const std::string& target);

// The file to start for a relaunch, from the text of the /proc/self/exe link: the
// program's path, also after an update replaced the file (the link then names the
// old, deleted file); the link itself when the path is gone.
std::string relaunch_target(const std::string& link_text,
                            const std::function<bool(const std::string&)>& exists);

// Replaces this process with a new start of the program, with the same arguments;
// returns only on failure.
support::Result<void> relaunch_program(const std::vector<std::string>& argv);

}  // namespace quillmar::hosts::gtk
