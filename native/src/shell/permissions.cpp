/*
 * Turns the permission manifests and one capability, both JSON, into a RuntimeAuthority and
 * answers run-time checks against it. Each listed permission is resolved, through named sets,
 * explicit permissions, or "allow-<command>" names, to "plugin:<plugin>|<command>" keys. Each key
 * is given an AclEntry holding the capability's window patterns and origin. Scope entries are
 * compiled into per-plugin allow and deny patterns. check_plugin_command compares a caller's
 * origin and window label; url_in_scope and path_in_scope need an allow match and no deny match.
 * Building throws on bad data, while checks return results.
 */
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
  // A name without a colon belongs to `within`, the manifest of the set that lists it. Top-level
  // listings pass "" for `within`.
  const auto colon = identifier.rfind(':');
  if (colon == std::string::npos)
    return {within, identifier};
  return {identifier.substr(0, colon), identifier.substr(colon + 1)};
}

std::string plugin_of(const std::string& manifest) {
  // "core:window" becomes "window"; other manifest names, such as "fs", are kept as they are.
  if (manifest.starts_with("core:"))
    return manifest.substr(5);
  return manifest;
}

std::string permission_for_command(const std::string& command) {
  std::string name = "allow-" + command;
  // "set_size" gives "allow-set-size".
  std::ranges::replace(name, '_', '-');
  return name;
}

Glob compile_or_throw(std::string_view pattern, bool star_crosses_slash) {
  auto glob = Glob::compile(pattern, star_crosses_slash);
  if (!glob)
    throw std::runtime_error(glob.error().message());
  return std::move(*glob);
}

// The opener's entries are addresses ({"url": ...}), where "*" crosses "/"; every other
// scope holds paths (a text or {"path": ...}).
ScopePattern compile_scope_entry(const std::string& plugin, const Json& entry) {
  const bool addresses = plugin == "opener";
  // A string entry is the pattern itself. An object supplies "url" for the opener and "path"
  // otherwise, and a missing key gives an empty pattern that matches only empty text.
  const std::string pattern = entry.is_string()
                                  ? entry.get<std::string>()
                                  : entry.value(addresses ? "url" : "path", std::string());
  constexpr std::string_view kAppData = "$APPDATA";
  if (!addresses && pattern.starts_with(kAppData) &&
      (pattern.size() == kAppData.size() || pattern[kAppData.size()] == '/')) {
    return {compile_or_throw(std::string_view(pattern).substr(kAppData.size()), false), true};
  }
  return {compile_or_throw(pattern, addresses), false};
}

class Resolver {
 public:
  // Keeps a reference, so the manifests must outlive the resolver.
  explicit Resolver(const Json& manifests) : manifests_(manifests) {}

  // Adds to `commands` ("plugin:x|y") what the permission reaches; scopes go to `scopes`.
  void resolve(const PermissionName& permission, std::set<std::string>& commands,
               std::map<std::string, Scope, std::less<>>& scopes, int depth = 0) {
    // The limit also stops cycles between sets, which would otherwise recurse without end.
    if (depth > 16)
      throw std::runtime_error("permission sets nest too deep at " + permission.name);
    const auto manifest = manifests_.find(permission.manifest);
    if (manifest == manifests_.end())
      throw std::runtime_error("unknown permission manifest " + permission.manifest);

    // Lookup order is set, then explicit permission, then a command's derived name, so a set
    // shadows a permission of the same name.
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
      // A permission's scope joins its plugin's single scope, and operator[] creates that scope on
      // first use.
      if (const auto scope = it->find("scope"); scope != it->end()) {
        const auto plugin = plugin_of(permission.manifest);
        add_scope(plugin, scopes[plugin], *scope);
      }
      return;
    }
    // The fallback grants a single command whose "allow-" name matches, such as "allow-set-size"
    // for "set_size".
    for (const auto& command : manifest->value("commands", Json::array())) {
      if (permission_for_command(command.get<std::string>()) == permission.name) {
        commands.insert(key(permission.manifest, command.get<std::string>()));
        return;
      }
    }
    throw std::runtime_error("unknown permission " + permission.manifest + ":" + permission.name);
  }

  // Pushes the raw entry and its compiled pattern together, keeping allow[i] paired with
  // allow_patterns[i].
  static void add_scope(const std::string& plugin, Scope& scope, const Json& entries) {
    for (const auto& entry : entries.value("allow", Json::array())) {
      scope.allow.push_back(entry);
      scope.allow_patterns.push_back(compile_scope_entry(plugin, entry));
    }
    for (const auto& entry : entries.value("deny", Json::array())) {
      scope.deny.push_back(entry);
      scope.deny_patterns.push_back(compile_scope_entry(plugin, entry));
    }
  }

 private:
  static std::string key(const std::string& manifest, const std::string& command) {
    return "plugin:" + plugin_of(manifest) + "|" + command;
  }

  const Json& manifests_;
};

// Labels are sorted before compiling, so the globs are in pattern order, and every label pattern
// lets '*' cross '/'.
std::vector<Glob> compile_patterns(const Json& labels) {
  std::vector<std::string> sorted;
  for (const auto& label : labels)
    sorted.push_back(label.get<std::string>());
  std::ranges::sort(sorted);
  std::vector<Glob> globs;
  for (const auto& label : sorted)
    globs.push_back(compile_or_throw(label, true));
  return globs;
}

bool any_matches(const std::vector<Glob>& globs, std::string_view text) {
  return std::ranges::any_of(globs, [&](const Glob& glob) { return glob.matches(text); });
}

// `app_data`: the folder without a trailing "/", or nullptr when unknown; a pattern
// below it matches the rest of the path.
bool any_matches(const std::vector<ScopePattern>& patterns, std::string_view text,
                 const std::string* app_data = nullptr) {
  // An app-data pattern is matched against the text after the folder prefix. Its pattern starts
  // with '/' or is empty, so with the folder "/d/x", a sibling path "/d/x2/f" leaves "2/f", which
  // cannot match; a bare "$APPDATA" matches only "/d/x" itself.
  return std::ranges::any_of(patterns, [&](const ScopePattern& pattern) {
    if (!pattern.below_app_data)
      return pattern.glob.matches(text);
    return app_data != nullptr && text.starts_with(*app_data) &&
           pattern.glob.matches(text.substr(app_data->size()));
  });
}

}  // namespace

RuntimeAuthority resolve_authority(const Json& manifests, const Json& capability) {
  RuntimeAuthority authority;
  authority.manifests = manifests;
  authority.capability = capability;

  AclEntry entry_template;
  // Every granted command receives a copy of this same template.
  entry_template.windows = compile_patterns(capability.value("windows", Json::array()));
  entry_template.webviews = compile_patterns(capability.value("webviews", Json::array()));
  // "local" defaults to true, which gives the local origin.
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
      const auto plugin = plugin_of(name.manifest);
      // The capability's own allow and deny entries extend the plugin-wide scope, not only the
      // commands this permission grants.
      Resolver::add_scope(plugin, authority.scopes[plugin], listed);
    }
    // One entry per listed permission, so a command reached twice gets two identical entries.
    for (const auto& command : commands)
      authority.commands[command].push_back(entry_template);
  }
  return authority;
}

support::Result<void> check_plugin_command(const RuntimeAuthority& authority,
                                           std::string_view command, const Caller& caller) {
  const auto it = authority.commands.find(command);
  if (it != authority.commands.end()) {
    // Only origin and window labels are compared; the first entry matching both grants the call.
    // An unknown command fails with the same text as a refused one.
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
  // Deny wins over allow, and an empty allow list admits nothing.
  return any_matches(scope.allow_patterns, url) && !any_matches(scope.deny_patterns, url);
}

bool path_in_scope(const Scope& scope, const std::filesystem::path& path,
                   const std::filesystem::path& app_data_dir) {
  // Relative paths are refused outright.
  if (!path.is_absolute())
    return false;
  // Normalization resolves "." and ".." textually, so "/a/b/../c" becomes "/a/c", and
  // generic_string uses '/' separators.
  const std::string normal = path.lexically_normal().generic_string();
  std::string app_data = app_data_dir.lexically_normal().generic_string();
  if (app_data.ends_with('/'))
    app_data.pop_back();
  // A relative app-data folder makes every "$APPDATA" entry match nothing.
  const std::string* known = app_data_dir.is_absolute() ? &app_data : nullptr;
  return any_matches(scope.allow_patterns, normal, known) &&
         !any_matches(scope.deny_patterns, normal, known);
}

}  // namespace quillmar::shell
