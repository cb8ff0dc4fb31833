#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/error.h"

namespace quillmar::platform {

// Starts `program` with `args` (argv[0] is the program's path) in a session of its own,
// with default signal handling, an empty signal mask and only the standard streams
// open, and does not wait for it: it outlives this process. Never through a shell.
// `handed_down` (when not -1) is one more descriptor the program gets, as descriptor 3.
// Fails when the program cannot be run.
support::Result<void> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args = {},
                                     int handed_down = -1);

}  // namespace quillmar::platform
