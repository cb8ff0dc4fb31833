#include "platform/app_dirs.h"

#include <cerrno>
#include <vector>

#include <unistd.h>

#include "config/build_config.h"
#include "support/files.h"

namespace quillmar::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name) {
  const auto value = env(name);
  if (!value || value->empty() || (*value)[0] != '/')
    return std::nullopt;
  return std::filesystem::path(*value);
}

}  // namespace

support::Result<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  std::filesystem::path base;
  if (auto data_home = absolute_env(env, "XDG_DATA_HOME")) {
    base = *data_home;
  } else if (auto home = absolute_env(env, "HOME")) {
    base = *home / ".local" / "share";
  } else {
    return support::fail("could not determine the home folder: HOME is not set");
  }
  return base / std::string(config::kIdentifier);
}

support::Result<std::filesystem::path> make_private_temp_dir(const EnvLookup& env) {
  const auto base = absolute_env(env, "TMPDIR").value_or("/tmp");
  std::string pattern = (base / "quillmar-XXXXXX").string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkdtemp creates the folder with mode 0700.
  if (::mkdtemp(name.data()) == nullptr)
    return support::fail(support::errno_text(errno));
  return std::filesystem::path(name.data());
}

}  // namespace quillmar::platform
