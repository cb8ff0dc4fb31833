#include "shell/permissions.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace quillmar::shell {
namespace {

using support::json::Json;

struct PermissionName {
  std::string manifest;
  std::string name;
};

// "core:window:default" names the permission "default" of the manifest "core:window".
PermissionName split_permission(const std::string& identifier, const std::string& within) {
  const auto colon = identifier.rfind(':');
  if (colon == std::string::npos)
    return {within, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

std::string plugin_of(const std::string& manifest) {
  if (manifest.starts_with("core:"))
    return manifest.substr(5);
  return manifest;
}

std::string permission_for_command(const std::string& command) {
  std::string name = "allow-" + command;
  std::ranges::replace(name, '_', '-');
  return name;
}

class Resolver {
 public:
  explicit Resolver(const Json& manifests) : manifests_(manifests) {}

  // Adds to `commands` ("plugin:x|y") what the permission reaches; scopes go to `scopes`.
  void resolve(const PermissionName& permission, std::set<std::string>& commands,
               std::map<std::string, Scope, std::less<>>& scopes, int depth = 0) {
    if (depth > 16)
      throw std::runtime_error("permission sets nest too deep at " + permission.name);
    const auto manifest = manifests_.find(permission.manifest);
    if (manifest == manifests_.end())
      throw std::runtime_error("unknown permission manifest " + permission.manifest);

    const auto& sets = manifest->value("sets", Json::object());
    if (const auto set = sets.find(permission.name); set != sets.end()) {
      for (const auto& member : *set)
        resolve(split_permission(member.get<std::string>(), permission.manifest), commands, scopes,
                depth + 1);
      return;
    }
    const auto& permissions = manifest->value("permissions", Json::object());
    if (const auto it = permissions.find(permission.name); it != permissions.end()) {
      for (const auto& command : it->value("commands", Json::array()))
        commands.insert(key(permission.manifest, command.get<std::string>()));
      if (const auto scope = it->find("scope"); scope != it->end())
        add_scope(scopes[plugin_of(permission.manifest)], *scope);
      return;
    }
    for (const auto& command : manifest->value("commands", Json::array())) {
      if (permission_for_command(command.get<std::string>()) == permission.name) {
        commands.insert(key(permission.manifest, command.get<std::string>()));
        return;
      }
    }
    throw std::runtime_error("unknown permission " + permission.manifest + ":" + permission.name);
  }

  static void add_scope(Scope& scope, const Json& entries) {
    for (const auto& entry : entries.value("allow", Json::array()))
      scope.allow.push_back(entry);
    for (const auto& entry : entries.value("deny", Json::array()))
      scope.deny.push_back(entry);
  }

 private:
  static std::string key(const std::string& manifest, const std::string& command) {
    return "plugin:" + plugin_of(manifest) + "|" + command;
  }

  const Json& manifests_;
};

std::vector<Glob> compile_patterns(const Json& labels) {
  std::vector<std::string> sorted;
  for (const auto& label : labels)
    sorted.push_back(label.get<std::string>());
  std::ranges::sort(sorted);
  std::vector<Glob> globs;
  for (const auto& label : sorted) {
    auto glob = Glob::compile(label, true);
    if (!glob)
      throw std::runtime_error(glob.error().message());
    globs.push_back(std::move(*glob));
  }
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view text) {
  return std::ranges::any_of(globs, [&](const Glob& glob) { return glob.matches(text); });
}

// Joins the entry's pattern to the app-data folder where it begins with $APPDATA.
std::string expand_path_pattern(const std::string& pattern, const std::filesystem::path& app_data) {
  constexpr std::string_view kAppData = "$APPDATA";
  if (pattern.starts_with(kAppData) &&
      (pattern.size() == kAppData.size() || pattern[kAppData.size()] == '/')) {
    return app_data.generic_string() + pattern.substr(kAppData.size());
  }
  return pattern;
}

bool path_matches(const std::vector<Json>& entries, const std::string& path,
                  const std::filesystem::path& app_data) {
  for (const auto& entry : entries) {
    const std::string pattern =
        entry.is_string() ? entry.get<std::string>() : entry.value("path", std::string());
    auto glob = Glob::compile(expand_path_pattern(pattern, app_data), false);
    if (glob && glob->matches(path))
      return true;
  }
  return false;
}

bool url_matches(const std::vector<Json>& entries, std::string_view url) {
  for (const auto& entry : entries) {
    const std::string pattern =
        entry.is_string() ? entry.get<std::string>() : entry.value("url", std::string());
    auto glob = Glob::compile(pattern, true);
    if (glob && glob->matches(url))
      return true;
  }
  return false;
}

}  // namespace

RuntimeAuthority resolve_authority(const Json& manifests, const Json& capability) {
  RuntimeAuthority authority;
  authority.manifests = manifests;
  authority.capability = capability;

  AclEntry entry_template;
  entry_template.windows = compile_patterns(capability.value("windows", Json::array()));
  entry_template.webviews = compile_patterns(capability.value("webviews", Json::array()));
  entry_template.origin = capability.value("local", true) ? Origin::kLocal : Origin::kRemote;

  Resolver resolver(manifests);
  for (const auto& listed : capability.at("permissions")) {
    std::set<std::string> commands;
    if (listed.is_string()) {
      resolver.resolve(split_permission(listed.get<std::string>(), ""), commands, authority.scopes);
    } else {
      // A permission extended with scope entries of the capability's own.
      const auto name = split_permission(listed.at("identifier").get<std::string>(), "");
      resolver.resolve(name, commands, authority.scopes);
      Resolver::add_scope(authority.scopes[plugin_of(name.manifest)], listed);
    }
    for (const auto& command : commands)
      authority.commands[command].push_back(entry_template);
  }
  return authority;
}

support::Result<void> check_plugin_command(const RuntimeAuthority& authority,
                                           std::string_view command, const Caller& caller) {
  const auto it = authority.commands.find(command);
  if (it != authority.commands.end()) {
    for (const auto& entry : it->second) {
      if (entry.origin != caller.origin)
        continue;
      if (any_matches(entry.windows, caller.window_label))
        return {};
    }
  }
  return support::fail("Command " + std::string(command) + " not allowed by ACL");
}

bool url_in_scope(const Scope& scope, std::string_view url) {
  return url_matches(scope.allow, url) && !url_matches(scope.deny, url);
}

bool path_in_scope(const Scope& scope, const std::filesystem::path& path,
                   const std::filesystem::path& app_data_dir) {
  if (!path.is_absolute())
    return false;
  const std::string normal = path.lexically_normal().generic_string();
  const auto app_data = app_data_dir.lexically_normal();
  return path_matches(scope.allow, normal, app_data) && !path_matches(scope.deny, normal, app_data);
}

}  // namespace quillmar::shell
