/*
 * Reads one process environment variable, answering nullopt when it is unset and an empty string
 * when it is set empty.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace quillmar::platform {

std::optional<std::string> process_env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

}  // namespace quillmar::platform
