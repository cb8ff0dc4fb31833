#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "platform/autostart.h"
#include "platform/environment.h"

namespace quillmar::testing {

// An environment holding exactly these variables.
platform::EnvLookup env_of(std::map<std::string, std::string> values);

inline const std::filesystem::path kTestProgram = "/opt/quillmar/bin/quillmar";

// Start with the session kept below `config_home` (as XDG_CONFIG_HOME) for `program`,
// so that tests never change the session of the user running them.
platform::Autostart sandbox_autostart(const std::filesystem::path& config_home,
                                      std::filesystem::path program = kTestProgram);

}  // namespace quillmar::testing
