#pragma once

#include <span>

#include "shell/embedded.h"

namespace quillmar::hosts::gtk {

// "transport.js": the desktop host's transport for the pages (generated at build time).
std::span<const shell::EmbeddedFile> transport_files();

}  // namespace quillmar::hosts::gtk
