/*
 * Names the XDG base folders from an environment lookup without touching the file system. Each
 * base takes its variable when that holds an absolute path. Otherwise it uses the fallback below
 * HOME, or fails when HOME is unusable. The temporary base falls back to /tmp instead of failing.
 */
#include "platform/app_dirs.h"

#include "config/build_config.h"

namespace quillmar::platform {
namespace {

std::optional<std::filesystem::path> absolute_env(const EnvLookup& env, const char* name) {
  const auto value = env(name);
  // Empty or relative values count as unset, e.g. XDG_DATA_HOME=data gives $HOME/.local/share.
  if (!value || value->empty() || (*value)[0] != '/')
    return std::nullopt;
  return std::filesystem::path(*value);
}

// An XDG base folder: the variable when it holds an absolute path, else `fallback`
// below the home folder.
support::Result<std::filesystem::path> xdg_base(const EnvLookup& env, const char* name,
                                                const std::filesystem::path& fallback) {
  if (auto value = absolute_env(env, name))
    return *value;
  if (auto home = absolute_env(env, "HOME"))
    return *home / fallback;
  return support::fail("could not determine the home folder: HOME is not set");
}

}  // namespace

support::Result<std::filesystem::path> data_home(const EnvLookup& env) {
  return xdg_base(env, "XDG_DATA_HOME", std::filesystem::path(".local") / "share");
}

support::Result<std::filesystem::path> app_data_dir(const EnvLookup& env) {
  auto base = data_home(env);
  if (!base)
    return base;
  // The application folder is config::kIdentifier below the data base.
  return *base / std::string(config::kIdentifier);
}

support::Result<std::filesystem::path> config_home(const EnvLookup& env) {
  return xdg_base(env, "XDG_CONFIG_HOME", ".config");
}

std::filesystem::path temp_base(const EnvLookup& env) {
  return absolute_env(env, "TMPDIR").value_or("/tmp");
}

}  // namespace quillmar::platform
