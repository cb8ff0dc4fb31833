/*
 * Checks the AppContext that build_app_context assembles. It covers product fields, the security
 * policy, bundle settings, the updater plugin JSON, package metadata, page scripts, command
 * authority and the default window icon. An empty AssetTable is enough because only configuration
 * and built-in data are examined. The window test compares the one configured window with a
 * default WindowConfig through to_json, so any field that starts to differ from the defaults
 * changes the list of differing keys.
 */
#include "shell/context.h"

#include <gtest/gtest.h>

#include "config/build_config.h"

namespace quillmar::shell {
namespace {

TEST(ContextTest, HoldsTheProgramsConfiguration) {
  const AppContext context = build_app_context(AssetTable{});
  EXPECT_EQ(context.config.product_name, "Quillmar");
  EXPECT_EQ(context.config.version, "1.5.4");
  EXPECT_EQ(context.config.identifier, "com.quillmar.desktop");
  // Only the length and the leading directives are compared, so the rest of the policy is pinned
  // without being spelled out.
  EXPECT_EQ(context.config.security_policy.size(), 204u);
  EXPECT_TRUE(context.config.security_policy.starts_with(
      "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
      "data:; connect-src 'self' https://"));
  EXPECT_FALSE(context.config.dev_security_policy);
  EXPECT_FALSE(context.config.freeze_prototype);
  EXPECT_TRUE(context.config.with_global_page_object);
  EXPECT_FALSE(context.config.has_tray_icon);
  EXPECT_EQ(context.config.frontend_folder, "../src/renderer");
  EXPECT_EQ(
      context.config.bundle.icons,
      (std::vector<std::string>{"icons/256x256.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/32x32.png", "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(context.config.bundle.macos_minimum_system_version, "10.13");
  EXPECT_EQ(context.config.bundle.ios_minimum_system_version, "14.0");

  // The updater's settings: endpoints, then pubkey.
  EXPECT_EQ(support::json::write(context.config.plugins),
            "{\"updater\":{\"endpoints\":[\"" + std::string(config::kUpdateEndpoint) +
                "\"],\"pubkey\":\"" + std::string(config::kUpdaterPubkey) + "\"}}");
  // The endpoint and the key are checked only by length and by their prefix or suffix.
  EXPECT_EQ(config::kUpdateEndpoint.size(), 49u);
  EXPECT_TRUE(config::kUpdateEndpoint.starts_with("https://"));
  EXPECT_TRUE(config::kUpdateEndpoint.ends_with("/desktop/latest.json"));
  EXPECT_EQ(config::kUpdaterPubkey.size(), 152u);

  EXPECT_EQ(context.package.name, "Quillmar");
  EXPECT_EQ(context.package.version.to_string(), "1.5.4");
  EXPECT_TRUE(context.package.version.prerelease.empty());
  EXPECT_EQ(context.package.description, "Real-time WoW combat log analysis for Quillmar");

  EXPECT_EQ(context.page_scripts.size(), 10u);
  EXPECT_NE(context.page_scripts.front().find("__QUILLMAR__"), std::string_view::npos);
  EXPECT_EQ(context.pattern, Pattern::kDirect);
  EXPECT_EQ(context.authority.commands.size(), 141u);

  ASSERT_NE(context.default_window_icon.rgba, nullptr);
  EXPECT_EQ(context.default_window_icon.width, 256u);
  EXPECT_EQ(context.default_window_icon.height, 256u);
}

TEST(ContextTest, TheIconShowsTheEmblemOnATransparentBackground) {
  const AppContext context = build_app_context(AssetTable{});
  const auto* pixels = context.default_window_icon.rgba;
  // Pixels are RGBA, four bytes each, in rows of 256; the alpha byte sits at offset 3.
  const auto alpha = [&](int x, int y) { return pixels[(y * 256 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(255, 255), 0);
  int opaque = 0;
  for (int i = 0; i < 256 * 256; ++i)
    opaque += pixels[i * 4 + 3] == 255;
  // 256*256/10 is 6553 in integer division, so at least 6554 pixels must be fully opaque.
  EXPECT_GT(opaque, 256 * 256 / 10);
}

TEST(ContextTest, TheOverlayIsTheOneConfiguredWindow) {
  const AppContext context = build_app_context(AssetTable{});
  ASSERT_EQ(context.config.windows.size(), 1u);
  const auto overlay = to_json(context.config.windows.front());
  const auto defaults = to_json(WindowConfig{});
  // Both serialise to the same 57 keys, so every key of the overlay can be looked up in the
  // defaults with at.
  ASSERT_EQ(overlay.size(), 57u);
  ASSERT_EQ(defaults.size(), 57u);

  std::vector<std::string> differing;
  for (const auto& [key, value] : overlay.items()) {
    // label is skipped because it is checked on its own below. The expected list follows the order
    // in which overlay.items() yields the keys.
    if (key != "label" && defaults.at(key) != value)
      differing.push_back(key);
  }
  EXPECT_EQ(differing,
            (std::vector<std::string>{"url", "dragDropEnabled", "x", "y", "width", "height",
                                      "resizable", "title", "transparent", "visible", "decorations",
                                      "alwaysOnTop", "skipTaskbar", "shadow"}));
  EXPECT_EQ(overlay["label"], "overlay");
  EXPECT_EQ(overlay["url"], "overlay.html");
  EXPECT_EQ(overlay["title"], "Quillmar");
  EXPECT_EQ(overlay["x"], 20.0);
  EXPECT_EQ(overlay["y"], 20.0);
  EXPECT_EQ(overlay["width"], 390.0);
  EXPECT_EQ(overlay["height"], 64.0);
  EXPECT_EQ(overlay["visible"], false);
  // create is true in the defaults as well, which is why it does not appear in the differing list.
  EXPECT_EQ(overlay["create"], true);
  EXPECT_EQ(defaults["url"], "index.html");
  EXPECT_EQ(defaults["width"], 800.0);
  EXPECT_EQ(defaults["height"], 600.0);
}

}  // namespace
}  // namespace quillmar::shell
