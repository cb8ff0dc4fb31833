#include "testing/environment.h"

namespace quillmar::testing {

platform::EnvLookup env_of(std::map<std::string, std::string> values) {
  // The map is moved into the closure, so the lookup owns its variables.
  return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
    const auto it = values.find(name);
    if (it == values.end())
      return std::nullopt;
    return it->second;
  };
}

platform::Autostart sandbox_autostart(const std::filesystem::path& config_home,
                                      std::filesystem::path program) {
  return platform::Autostart{
      .env = env_of({{"XDG_CONFIG_HOME", config_home.string()}}),
      .exe_path = [program = std::move(program)]() -> support::Result<std::filesystem::path> {
        return program;
      }};
}

}  // namespace quillmar::testing
