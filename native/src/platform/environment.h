#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quillmar::platform {

// Reads an environment variable; replaceable so that folder rules can be tested.
using EnvLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process environment.
std::optional<std::string> process_env(const std::string& name);

}  // namespace quillmar::platform
