#pragma once

#include <span>

#include "shell/embedded.h"

namespace quillmar::shell {

// "transport.js": the desktop host's transport for the pages (generated at build time).
std::span<const EmbeddedFile> gtk_transport_files();

}  // namespace quillmar::shell
