/*
 * Checks how find_wine_prefixes gathers Wine prefixes from a given environment, and how
 * Windows-style paths are recognised and mapped onto a prefix's drives. Each test builds folders
 * in a Sandbox with make_wine_prefix and passes environment variables through env_of. The results
 * are compared against canonical paths. The expected lists fix which folders count as prefixes and
 * the order in which the search visits its places, and they show that a prefix reached twice
 * through links appears once.
 */
#include "platform/wine_prefixes.h"

#include <gtest/gtest.h>

#include "testing/environment.h"
#include "testing/game_folders.h"
#include "testing/sandbox.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using testing::env_of;
using testing::make_wine_prefix;

// Expected paths are canonicalised because the search returns resolved paths. fs::canonical throws
// for a path that does not exist, so this is only called on folders the test has created.
fs::path real(const fs::path& path) {
  return fs::canonical(path);
}

TEST(WinePrefixesTest, FoundInEveryPlaceOnceInOrder) {
  testing::Sandbox box;
  const auto home = box / "home";
  const auto data = home / ".local" / "share";
  const auto steam = data / "Steam";
  const auto library = box / "mnt" / "SteamLibrary";

  make_wine_prefix(box / "chosen");
  make_wine_prefix(home / ".wine");
  // Lutris: a game folder is its prefix; a folder without drive_c is none.
  make_wine_prefix(home / "Games" / "battlenet");
  make_wine_prefix(home / "Games" / "another");
  fs::create_directories(home / "Games" / "notes");
  // Steam with two library folders, one of them the root itself; ~/.steam/steam is a
  // link to the same installation and adds nothing.
  make_wine_prefix(steam / "steamapps" / "compatdata" / "228980" / "pfx");
  fs::create_directories(steam / "steamapps" / "compatdata" / "0");  // no pfx
  make_wine_prefix(library / "steamapps" / "compatdata" / "12345" / "pfx");
  box.write("home/.local/share/Steam/steamapps/libraryfolders.vdf",
            "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam.string() +
                "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + library.string() +
                "\"\n\t\t\"apps\"\n\t\t{\n\t\t\t\"12345\"\t\t\"1000\"\n\t\t}\n\t}\n}\n");
  fs::create_directories(home / ".steam");
  // The linked installation resolves to the same folder as the first library entry, so it must not
  // add a second copy of 228980/pfx.
  fs::create_directory_symlink(steam, home / ".steam" / "steam");
  make_wine_prefix(data / "bottles" / "bottles" / "WoW");
  make_wine_prefix(home / "Games" / "Heroic" / "Prefixes" / "default" / "Battle.net");

  // XDG_DATA_HOME is unset here, so the data folder searched for compatdata and bottles is
  // HOME/.local/share.
  const auto prefixes = find_wine_prefixes(
      env_of({{"HOME", home.string()}, {"WINEPREFIX", (box / "chosen").string()}}));
  // The order is WINEPREFIX, then ~/.wine, then the game folders by name ("another" before
  // "battlenet", with "notes" dropped for lacking drive_c), then compatdata in library order, then
  // bottles, then the Prefixes folder under Games.
  const std::vector<fs::path> expected = {
      real(box / "chosen"),
      real(home / ".wine"),
      real(home / "Games" / "another"),
      real(home / "Games" / "battlenet"),
      real(steam / "steamapps" / "compatdata" / "228980" / "pfx"),
      real(library / "steamapps" / "compatdata" / "12345" / "pfx"),
      real(data / "bottles" / "bottles" / "WoW"),
      real(home / "Games" / "Heroic" / "Prefixes" / "default" / "Battle.net"),
  };
  EXPECT_EQ(prefixes, expected);
}

TEST(WinePrefixesTest, EnvironmentDecidesWhereToLook) {
  testing::Sandbox box;
  make_wine_prefix(box / "home" / ".wine");
  make_wine_prefix(box / "data" / "bottles" / "bottles" / "b");
  // WINEPREFIX naming ~/.wine through a link: one prefix.
  fs::create_directory_symlink(box / "home" / ".wine", box / "link");

  // WINEPREFIX and ~/.wine resolve to the same folder, so that folder appears once, in first
  // place. The bottle is found under XDG_DATA_HOME rather than HOME/.local/share.
  EXPECT_EQ(find_wine_prefixes(env_of({{"HOME", (box / "home").string()},
                                       {"XDG_DATA_HOME", (box / "data").string()},
                                       {"WINEPREFIX", (box / "link").string()}})),
            (std::vector<fs::path>{real(box / "home" / ".wine"),
                                   real(box / "data" / "bottles" / "bottles" / "b")}));
  // Relative values are ignored; without a home only WINEPREFIX is looked at.
  EXPECT_EQ(find_wine_prefixes(env_of({{"HOME", "home"}, {"WINEPREFIX", "link"}})),
            std::vector<fs::path>{});
  // With no HOME, only WINEPREFIX is consulted, and the link is still returned in resolved form.
  EXPECT_EQ(find_wine_prefixes(env_of({{"WINEPREFIX", (box / "link").string()}})),
            std::vector<fs::path>{real(box / "home" / ".wine")});
  EXPECT_EQ(find_wine_prefixes(env_of({})), std::vector<fs::path>{});
}

TEST(WinePrefixesTest, WindowsPathsAreTold) {
  // Accepted: a drive letter in either case, a colon, and then nothing, a slash or a backslash.
  for (const std::string_view yes : {"C:\\", "c:/Games", "D:", "z:\\home\\u"})
    EXPECT_TRUE(is_windows_path(yes)) << yes;
  // Rejected: the empty string, a letter with no colon, text straight after the colon, two
  // letters, a digit, a leading slash, and a UNC share.
  for (const std::string_view no : {"", "C", "C:x", "CC:\\", "1:\\", "/c:/", "\\\\server\\share"})
    EXPECT_FALSE(is_windows_path(no)) << no;
}

TEST(WinePrefixesTest, WindowsPathsResolveThroughTheDrivesAsWineFindsThem) {
  testing::Sandbox box;
  const auto prefix = box / "prefix";
  const auto disk = box / "disk";
  // The second argument maps drive letter d to the disk folder. Letters that are not mapped, such
  // as e, have no drive.
  make_wine_prefix(prefix, {{'d', disk}});
  fs::create_directories(prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft");
  fs::create_directories(disk / "Games" / "world of warcraft");
  // A prefix that Wine has not set up yet: drive_c alone.
  fs::create_directories(box / "bare" / "drive_c" / "Games");

  const auto wow_c = real(prefix / "drive_c" / "Program Files (x86)" / "World of Warcraft");
  struct Case {
    fs::path prefix;
    std::string_view windows_path;
    std::optional<fs::path> expected;
  };
  // Components are matched against the names on disk without regard to case. A trailing separator
  // is allowed, and "." and ".." are folded first. D:\..\..\disk clamps to the drive root and then
  // looks for "disk" inside the disk folder, which does not exist.
  const Case cases[] = {
      {prefix, R"(C:\Program Files (x86)\World of Warcraft)", wow_c},
      {prefix, "c:/program files (x86)/WORLD OF WARCRAFT/", wow_c},
      {prefix, R"(C:\Program Files (x86)\.\..\Program Files (x86)\World of Warcraft)", wow_c},
      {prefix, R"(D:\Games\World of Warcraft)", real(disk / "Games" / "world of warcraft")},
      {prefix, "D:", real(disk)},
      {prefix, R"(D:\..\..\disk)", std::nullopt},  // ".." stops at the drive's root
      {prefix, R"(E:\World of Warcraft)", std::nullopt},
      {prefix, R"(C:\Missing\World of Warcraft)", std::nullopt},
      {prefix, "/home/u/World of Warcraft", std::nullopt},
      {box / "bare", R"(C:\games)", real(box / "bare" / "drive_c" / "Games")},
      {box / "bare", R"(D:\Games)", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(resolve_windows_path(c.prefix, c.windows_path), c.expected) << c.windows_path;
}

}  // namespace
}  // namespace quillmar::platform
