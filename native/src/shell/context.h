#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.h"
#include "shell/permissions.h"
#include "support/semver.h"
#include "shell/shell.h"
#include "shell/window_config.h"
#include "support/json.h"

namespace quillmar::shell {

// The content security policy every page is served under (extended per page).
inline constexpr std::string_view kSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'self' https://quillmar.app https://dev.quillmar.app "
    "https://*.quillmar.app https://*.edgekey.net";

// Settings for packaging only; they do not change the running program.
struct BundleSettings {
  std::vector<std::string> icons;
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string security_policy;
  std::optional<std::string> dev_security_policy;
  bool freeze_prototype = false;
  bool with_global_page_object = true;
  bool has_tray_icon = false;  // the application core builds its tray icon itself
  std::string frontend_folder;
  BundleSettings bundle;
  // {"updater": {"endpoints": [...], "pubkey": "..."}}, keys in order.
  support::json::Ordered plugins;
};

struct PackageInfo {
  std::string name;
  support::SemVer version;
  std::string description;
};

// How pages reach the native side: straight, with no isolation frame in between.
enum class Pattern { kDirect };

// Everything the shell runs the program with; fixed at build time and read-only once
// built.
struct AppContext {
  Config config;
  AssetTable assets;
  Icon default_window_icon;
  PackageInfo package;
  // The ten page scripts, in the order every page gets them.
  std::vector<std::string_view> page_scripts;
  Pattern pattern = Pattern::kDirect;
  RuntimeAuthority authority;
};

// Builds the context around the embedded pages. Reads no file; a compiled-in value
// that does not parse (the version, a permission pattern) throws, which start-up turns
// into exit code 101.
AppContext build_app_context(AssetTable assets);

}  // namespace quillmar::shell
