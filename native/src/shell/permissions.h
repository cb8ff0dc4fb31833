#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/glob.h"
#include "support/error.h"
#include "support/json.h"

namespace quillmar::shell {

// Where the calling page came from: the program's embedded pages, or anything else.
enum class Origin { kLocal, kRemote };

// Who sends a command: the label of the window (taken from the web view, never from
// the page) and the origin of its page.
struct Caller {
  std::string window_label;
  Origin origin = Origin::kLocal;
};

// One way a command is granted: the windows (and web views) it is granted to.
struct AclEntry {
  std::vector<Glob> windows;   // kept sorted by pattern
  std::vector<Glob> webviews;  // none here
  Origin origin = Origin::kLocal;
};

// One scope entry's pattern, compiled when the authority is built. A file-system
// entry that begins with "$APPDATA" keeps only the rest of its pattern, matched against
// the rest of a path below the app-data folder (which is known only at run time).
struct ScopePattern {
  Glob glob;
  bool below_app_data = false;
};

// A plugin's global scope: allow and deny entries as written in the capability, and
// their patterns.
struct Scope {
  std::vector<support::json::Json> allow;
  std::vector<support::json::Json> deny;
  std::vector<ScopePattern> allow_patterns;
  std::vector<ScopePattern> deny_patterns;
};

// What the shell checks every command against. Fixed once built.
struct RuntimeAuthority {
  // The permission manifests and the capability, as written.
  support::json::Json manifests;
  support::json::Json capability;
  // "plugin:<plugin>|<command>" to one entry per listed permission reaching it.
  std::map<std::string, std::vector<AclEntry>, std::less<>> commands;
  // By plugin name ("fs", "opener").
  std::map<std::string, Scope, std::less<>> scopes;
  // The program's own commands stay outside the capability.
  bool app_commands_have_manifest = false;
};

// Resolves the capability against the manifests. Throws std::runtime_error for data
// that does not resolve (an unknown permission, a window or scope pattern that does not
// compile): the data is compiled in, so this is a build fault.
RuntimeAuthority resolve_authority(const support::json::Json& manifests,
                                   const support::json::Json& capability);

// The check of a plugin command ("plugin:window|set_size"): fails with "Command <name>
// not allowed by ACL" unless an entry matches the caller's origin and window.
support::Result<void> check_plugin_command(const RuntimeAuthority& authority,
                                           std::string_view command, const Caller& caller);

// The opener's scope: the address matches an allow entry ("*" crosses "/") and no deny
// entry.
bool url_in_scope(const Scope& scope, std::string_view url);

// The file-system scope: the absolute path, made lexically normal, matches an allow
// entry and no deny entry. "$APPDATA" stands for `app_data_dir`; an entry that begins
// with another name is kept as written (a relative path, matching nothing absolute).
bool path_in_scope(const Scope& scope, const std::filesystem::path& path,
                   const std::filesystem::path& app_data_dir);

}  // namespace quillmar::shell
