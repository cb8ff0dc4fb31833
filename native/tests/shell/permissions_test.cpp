/*
 * Tests the runtime authority resolved from the embedded permission manifests and capability. This
 * covers which plugin commands are granted and to which windows and origin, how a call is checked
 * against that table, and how the opener and file scopes and the glob matcher decide matches.
 * Every test reads one shared authority that is built lazily on first use. The last test edits
 * copies of the capability JSON to show that resolution throws on bad input.
 */
#include "shell/permissions.h"

#include <gtest/gtest.h>

#include "shell/context.h"
#include "shell/embedded.h"

namespace quillmar::shell {
namespace {

// Resolves the authority once, on first call, and hands every later test the same instance. A
// throw during resolution surfaces in whichever test calls it first.
const RuntimeAuthority& authority() {
  static const RuntimeAuthority kAuthority = [] {
    return resolve_authority(
        support::json::Json::parse(embedded_file(permission_files(), "permissions.json")),
        support::json::Json::parse(embedded_file(permission_files(), "capability.json")));
  }();
  return kAuthority;
}

TEST(PermissionTableTest, HoldsTheGrantedCommandsWithTheirEntries) {
  // The expected command keys, written in sorted order. Comparing against them checks both which
  // commands are granted and the table's iteration order.
  const std::vector<std::string> golden = {
      "plugin:app|bundle_type",
      "plugin:app|identifier",
      "plugin:app|name",
      "plugin:app|register_listener",
      "plugin:app|remove_listener",
      "plugin:app|shell_version",
      "plugin:app|version",
      "plugin:clipboard-manager|write_text",
      "plugin:dialog|ask",
      "plugin:dialog|confirm",
      "plugin:dialog|message",
      "plugin:dialog|open",
      "plugin:dialog|save",
      "plugin:event|emit",
      "plugin:event|emit_to",
      "plugin:event|listen",
      "plugin:event|unlisten",
      "plugin:fs|exists",
      "plugin:fs|read",
      "plugin:image|from_bytes",
      "plugin:image|from_path",
      "plugin:image|new",
      "plugin:image|rgba",
      "plugin:image|size",
      "plugin:menu|append",
      "plugin:menu|create_default",
      "plugin:menu|get",
      "plugin:menu|insert",
      "plugin:menu|is_checked",
      "plugin:menu|is_enabled",
      "plugin:menu|items",
      "plugin:menu|new",
      "plugin:menu|popup",
      "plugin:menu|prepend",
      "plugin:menu|remove",
      "plugin:menu|remove_at",
      "plugin:menu|set_accelerator",
      "plugin:menu|set_as_app_menu",
      "plugin:menu|set_as_help_menu_for_nsapp",
      "plugin:menu|set_as_window_menu",
      "plugin:menu|set_as_windows_menu_for_nsapp",
      "plugin:menu|set_checked",
      "plugin:menu|set_enabled",
      "plugin:menu|set_icon",
      "plugin:menu|set_text",
      "plugin:menu|text",
      "plugin:notification|batch",
      "plugin:notification|cancel",
      "plugin:notification|check_permissions",
      "plugin:notification|create_channel",
      "plugin:notification|delete_channel",
      "plugin:notification|get_active",
      "plugin:notification|get_pending",
      "plugin:notification|is_permission_granted",
      "plugin:notification|list_channels",
      "plugin:notification|notify",
      "plugin:notification|permission_state",
      "plugin:notification|register_action_types",
      "plugin:notification|register_listener",
      "plugin:notification|remove_active",
      "plugin:notification|request_permission",
      "plugin:notification|show",
      "plugin:opener|open_url",
      "plugin:opener|reveal_item_in_dir",
      "plugin:path|basename",
      "plugin:path|dirname",
      "plugin:path|extname",
      "plugin:path|is_absolute",
      "plugin:path|join",
      "plugin:path|normalize",
      "plugin:path|resolve",
      "plugin:path|resolve_directory",
      "plugin:process|exit",
      "plugin:process|restart",
      "plugin:resources|close",
      "plugin:shell|open",
      "plugin:store|clear",
      "plugin:store|delete",
      "plugin:store|entries",
      "plugin:store|get",
      "plugin:store|get_store",
      "plugin:store|has",
      "plugin:store|keys",
      "plugin:store|length",
      "plugin:store|load",
      "plugin:store|reload",
      "plugin:store|reset",
      "plugin:store|save",
      "plugin:store|set",
      "plugin:store|values",
      "plugin:tray|get_by_id",
      "plugin:tray|new",
      "plugin:tray|remove_by_id",
      "plugin:tray|set_icon",
      "plugin:tray|set_icon_as_template",
      "plugin:tray|set_menu",
      "plugin:tray|set_show_menu_on_left_click",
      "plugin:tray|set_temp_dir_path",
      "plugin:tray|set_title",
      "plugin:tray|set_tooltip",
      "plugin:tray|set_visible",
      "plugin:updater|check",
      "plugin:updater|download",
      "plugin:updater|download_and_install",
      "plugin:updater|install",
      "plugin:webview|get_all_webviews",
      "plugin:webview|internal_toggle_devtools",
      "plugin:webview|webview_position",
      "plugin:webview|webview_size",
      "plugin:window|available_monitors",
      "plugin:window|close",
      "plugin:window|current_monitor",
      "plugin:window|cursor_position",
      "plugin:window|get_all_windows",
      "plugin:window|hide",
      "plugin:window|inner_position",
      "plugin:window|inner_size",
      "plugin:window|internal_toggle_maximize",
      "plugin:window|is_always_on_top",
      "plugin:window|is_closable",
      "plugin:window|is_decorated",
      "plugin:window|is_enabled",
      "plugin:window|is_focused",
      "plugin:window|is_fullscreen",
      "plugin:window|is_maximizable",
      "plugin:window|is_maximized",
      "plugin:window|is_minimizable",
      "plugin:window|is_minimized",
      "plugin:window|is_resizable",
      "plugin:window|is_visible",
      "plugin:window|monitor_from_point",
      "plugin:window|outer_position",
      "plugin:window|outer_size",
      "plugin:window|primary_monitor",
      "plugin:window|scale_factor",
      "plugin:window|set_focus",
      "plugin:window|set_size",
      "plugin:window|show",
      "plugin:window|start_dragging",
      "plugin:window|theme",
      "plugin:window|title",
  };
  std::vector<std::string> keys;
  std::size_t entries = 0;
  // Each command maps to a row with one entry per grant. Counting the entries separately from the
  // keys shows that some commands are granted more than once.
  for (const auto& [key, row] : authority().commands) {
    keys.push_back(key);
    entries += row.size();
  }
  EXPECT_EQ(keys, golden);
  // There are 141 commands with 176 entries in total, so 35 entries come from commands that appear
  // in more than one grant.
  EXPECT_EQ(keys.size(), 141u);
  EXPECT_EQ(entries, 176u);

  const auto count = [](std::string_view key) {
    // Uses at(), so a missing key throws instead of counting as zero.
    return authority().commands.at(std::string(key)).size();
  };
  EXPECT_EQ(count("plugin:window|is_visible"), 3u);
  EXPECT_EQ(count("plugin:window|theme"), 2u);
  EXPECT_EQ(count("plugin:event|listen"), 2u);
  EXPECT_EQ(count("plugin:dialog|open"), 2u);
  EXPECT_EQ(count("plugin:notification|notify"), 2u);
  EXPECT_EQ(count("plugin:window|set_size"), 1u);
  EXPECT_EQ(count("plugin:shell|open"), 1u);

  // Every entry names the five windows, sorted, for local pages only.
  for (const auto& [key, row] : authority().commands) {
    for (const auto& entry : row) {
      std::vector<std::string> patterns;
      // pattern() gives the glob's source text, which makes the window list comparable as plain
      // strings.
      for (const auto& glob : entry.windows)
        patterns.push_back(glob.pattern());
      EXPECT_EQ(patterns,
                (std::vector<std::string>{"main", "overlay", "settings", "update", "upload"}))
          << key;
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_EQ(entry.origin, Origin::kLocal);
    }
  }
  EXPECT_FALSE(authority().app_commands_have_manifest);
}

TEST(PermissionCheckTest, FollowsTheCapability) {
  struct Case {
    std::string command;
    std::string window;
    Origin origin;
    bool allowed;
  };
  // Windows other than main are allowed too. Commands that were never granted are denied.
  const std::vector<Case> cases = {
      {"plugin:window|set_size", "overlay", Origin::kLocal, true},
      {"plugin:window|set_size", "settings", Origin::kLocal, true},
      {"plugin:window|set_size", "update", Origin::kLocal, true},
      {"plugin:window|set_size", "upload", Origin::kLocal, true},
      {"plugin:window|is_visible", "settings", Origin::kLocal, true},
      {"plugin:window|set_position", "overlay", Origin::kLocal, false},
      {"plugin:window|minimize", "upload", Origin::kLocal, false},
      {"plugin:fs|write_file", "overlay", Origin::kLocal, false},
      {"plugin:shell|execute", "upload", Origin::kLocal, false},
      {"plugin:clipboard-manager|read_text", "upload", Origin::kLocal, false},
      {"plugin:event|listen", "devtools", Origin::kLocal, false},
      {"plugin:event|listen", "overlay2", Origin::kLocal, false},
      {"plugin:event|listen", "overlay", Origin::kRemote, false},
      {"plugin:opener|open_url", "upload", Origin::kRemote, false},
      {"plugin:process|restart", "update", Origin::kLocal, true},
      {"plugin:WINDOW|set_size", "overlay", Origin::kLocal, false},
  };
  for (const auto& c : cases) {
    auto result = check_plugin_command(authority(), c.command, Caller{c.window, c.origin});
    EXPECT_EQ(result.has_value(), c.allowed) << c.command << " from " << c.window;
    if (!result) {
      // Every denial carries the same message form, naming the command.
      EXPECT_EQ(result.error().message(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(ScopeTest, TheOpenerTakesWebMailAndPhoneAddressesOnly) {
  const Scope& scope = authority().scopes.at("opener");
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://quillmar.app/report/abc/", true},
      {"http://example.com/a/b?c=d", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"HTTPS://quillmar.app", false},
      {"ftp://example.com", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases)
    EXPECT_EQ(url_in_scope(scope, url), allowed) << url;
}

TEST(ScopeTest, TheFileScopeCoversTheAppDataFolderButNotTheSavedSignIn) {
  const Scope& scope = authority().scopes.at("fs");
  // The file scope has 8 allow entries. The cases below show settings and nested files inside the
  // folder are allowed, while the config file and the token key are kept out.
  EXPECT_EQ(scope.allow.size(), 8u);
  const std::filesystem::path app_data = "/home/u/.local/share/com.quillmar.desktop";
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/home/u/.local/share/com.quillmar.desktop/quillmar-settings.json", true},
      {"/home/u/.local/share/com.quillmar.desktop/a/b/c.txt", true},
      {"/home/u/.local/share/com.quillmar.desktop/quillmar-config.json", false},
      {"/home/u/.local/share/com.quillmar.desktop/x/../quillmar-config.json", false},
      // The key that protects the saved tokens is as secret as they are.
      {"/home/u/.local/share/com.quillmar.desktop/quillmar-token.key", false},
      {"/home/u/.local/share/com.quillmar.desktop/../secret", false},
      {"/home/u/.local/share/other/file", false},
      {"/etc/passwd", false},
      {"quillmar-settings.json", false},
  };
  for (const auto& [path, allowed] : cases)
    EXPECT_EQ(path_in_scope(scope, path, app_data), allowed) << path;

  // The folder's name is a path, never a pattern, and may end with a slash.
  const std::filesystem::path odd = "/home/a[1]*/data/";
  EXPECT_TRUE(path_in_scope(scope, "/home/a[1]*/data/quillmar-settings.json", odd));
  // "a1x" would match "a[1]*" as a glob, so refusing it shows the folder is taken literally.
  EXPECT_FALSE(path_in_scope(scope, "/home/a1x/data/quillmar-settings.json", odd));
  EXPECT_FALSE(path_in_scope(scope, "/home/a[1]*/data/quillmar-config.json", odd));
  // "database" is refused, so "data" must end at a path separator rather than act as a string
  // prefix.
  EXPECT_FALSE(path_in_scope(scope, "/home/a[1]*/database/file", odd));
  // Without a known folder, nothing below it is in scope.
  EXPECT_FALSE(path_in_scope(scope, "/quillmar-settings.json", ""));
}

TEST(GlobTest, MatchesAsPathsOrAsAddresses) {
  struct Case {
    std::string pattern;
    bool star_crosses_slash;
    std::string text;
    bool matches;
  };
  // With star_crosses_slash false, * and ? stop at '/' while ** crosses it and may match zero
  // segments. With it true, a single * spans slashes, as in URLs. Every pattern must match the
  // whole text.
  const std::vector<Case> cases = {
      {"a/*", false, "a/b", true},
      {"a/*", false, "a/b/c", false},
      {"a/**", false, "a/b/c", true},
      {"a/**/c", false, "a/c", true},
      {"https://*", true, "https://x/y/z", true},
      {"a?c", false, "abc", true},
      {"a?c", false, "a/c", false},
      {"[ab]x", false, "bx", true},
      {"[!ab]x", false, "bx", false},
      {"overlay", true, "overlay", true},
      {"overlay", true, "overlays", false},
  };
  for (const auto& c : cases) {
    auto glob = Glob::compile(c.pattern, c.star_crosses_slash);
    ASSERT_TRUE(glob) << c.pattern;
    EXPECT_EQ(glob->matches(c.text), c.matches) << c.pattern << " ~ " << c.text;
  }
  // compile returns an empty result for an unclosed bracket or a trailing backslash, rather than
  // throwing.
  EXPECT_FALSE(Glob::compile("a[bc", false));
  EXPECT_FALSE(Glob::compile("a\\", false));
}

// Each bad edit is made on its own copy of the capability, so exactly one fault causes each throw.
TEST(PermissionResolutionTest, UnknownPermissionsAndBadPatternsFailTheBuild) {
  const auto manifests =
      support::json::Json::parse(embedded_file(permission_files(), "permissions.json"));
  auto capability =
      support::json::Json::parse(embedded_file(permission_files(), "capability.json"));
  auto unknown = capability;
  unknown["permissions"].push_back("core:window:allow-teleport");
  // An unknown permission id makes resolution throw.
  EXPECT_THROW(resolve_authority(manifests, unknown), std::runtime_error);
  auto bad_window = capability;
  bad_window["windows"].push_back("over[lay");
  // A window pattern that does not compile is rejected at resolution, not at check time.
  EXPECT_THROW(resolve_authority(manifests, bad_window), std::runtime_error);
  auto bad_scope = capability;
  for (auto& listed : bad_scope["permissions"]) {
    // Only object entries in the permission list receive the extra allow pattern.
    if (listed.is_object())
      listed["allow"].push_back("$APPDATA/[unclosed");
  }
  EXPECT_THROW(resolve_authority(manifests, bad_scope), std::runtime_error);
}

}  // namespace
}  // namespace quillmar::shell
