#pragma once

#include <string>
#include <vector>

#include "support/error.h"

namespace quillmar::hosts::gtk {

// Replaces the clipboard's content with plain text. Main thread.
support::Result<void> write_clipboard_text(const std::string& text);

// Opens an address (or a path) with the desktop's default handler. The address is
// handed over as it is, never through a shell.
support::Result<void> open_with_default_handler(const std::string& target);

// Replaces this process with a new start of the same program, with the same
// arguments; returns only on failure.
support::Result<void> relaunch_program(const std::vector<std::string>& argv);

}  // namespace quillmar::hosts::gtk
