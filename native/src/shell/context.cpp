/*
 * Assembles the read-only application context from compiled-in values: identity and version,
 * windows and security policy, packaging settings, the updater plugin block, package metadata, the
 * permission authority resolved from two embedded manifests, the default icon and the page
 * scripts. Embedded files are looked up by name, and a file that is absent or malformed throws
 * rather than yielding a partial context.
 */
#include "shell/context.h"

#include <stdexcept>

#include "config/build_config.h"
#include "shell/embedded.h"

namespace quillmar::shell {
namespace {

constexpr std::uint32_t kIconSide = 256;

Icon default_icon() {
  const auto pixels = embedded_file(default_icon_files(), "icon.rgba");
  // The pixels carry no header, so only their length is checked: 256 x 256 pixels at 4 bytes each
  // is 262144 bytes, and any other size is rejected before the raw pointer is handed out.
  if (pixels.size() != std::size_t{kIconSide} * kIconSide * 4)
    throw std::runtime_error("the default window icon is not 256 x 256 RGBA");
  return Icon{reinterpret_cast<const std::uint8_t*>(pixels.data()), kIconSide, kIconSide};
}

}  // namespace

// A linear scan by exact name; when names repeat the first match wins, and a missing name throws
// out_of_range.
std::string_view embedded_file(std::span<const EmbeddedFile> files, std::string_view name) {
  for (const auto& file : files) {
    if (file.name == name)
      return file.data;
  }
  throw std::out_of_range("no embedded file " + std::string(name));
}

AppContext build_app_context(AssetTable assets) {
  Config config;
  config.product_name = std::string(config::kProductName);
  config.version = std::string(config::kVersion);
  config.identifier = std::string(config::kIdentifier);

  config.windows.push_back(overlay_window_config());
  config.security_policy = std::string(kSecurityPolicy);

  config.frontend_folder = "../src/renderer";
  config.bundle.icons = {"icons/256x256.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/32x32.png",   "icons/icon.icns",   "icons/icon.ico"};
  config.bundle.macos_minimum_system_version = "10.13";
  config.bundle.ios_minimum_system_version = "14.0";

  support::json::Ordered updater = support::json::Ordered::object();
  updater["endpoints"] = support::json::Ordered::array({std::string(config::kUpdateEndpoint)});
  updater["pubkey"] = std::string(config::kUpdaterPubkey);
  config.plugins = support::json::Ordered::object();
  config.plugins["updater"] = std::move(updater);

  PackageInfo package;
  package.name = config.product_name;
  auto version = support::SemVer::parse(config::kVersion);
  if (!version)
    throw std::runtime_error(version.error().message());
  package.version = std::move(*version);
  package.description = "Real-time WoW combat log analysis for Quillmar";

  const auto manifests =
      support::json::Json::parse(embedded_file(permission_files(), "permissions.json"));
  const auto capability =
      support::json::Json::parse(embedded_file(permission_files(), "capability.json"));
  auto authority = resolve_authority(manifests, capability);

  AppContext context{
      .config = std::move(config),
      .assets = std::move(assets),
      .default_window_icon = default_icon(),
      .package = std::move(package),
      .page_scripts = {},
      .pattern = Pattern::kDirect,
      .authority = std::move(authority),
  };
  // The scripts keep the order of the embedded table, which is the order page_object_script joins
  // them in.
  for (const auto& script : page_script_files())
    context.page_scripts.push_back(script.data);
  return context;
}

}  // namespace quillmar::shell
