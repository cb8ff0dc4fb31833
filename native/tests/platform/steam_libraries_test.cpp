/*
 * Tests parse_library_folders, which reads Steam's libraryfolders key-value text into library
 * paths, and steam_library_folders, which puts the Steam root first and then adds the folders
 * listed in files under it. Valid text in either layout yields its absolute paths. Malformed text
 * fails with a message naming the fault. A broken or oversized list file is passed over in favour
 * of the other one.
 */
#include "platform/steam_libraries.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::platform {
namespace {

namespace fs = std::filesystem;
using Paths = std::vector<fs::path>;

TEST(SteamLibrariesTest, BothFormsOfTheLibraryListAreRead) {
  struct Case {
    std::string name;
    std::string text;
    Paths expected;
  };
  // Keys are matched without regard to case, and comments and [$LINUX] conditions are tolerated.
  // In the old layout, numbered keys map straight to paths, a relative path is dropped, and
  // non-numbered keys are ignored. Another root key, or empty text, gives an empty list rather
  // than an error.
  const Case cases[] = {
      {"current form",
       R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/u/.local/share/Steam"
		"label"		""
		"contentid"		"4105128582541306142"
		"apps"
		{
			"228980"		"294215475"
		}
	}
	"1"
	{
		"path"		"/mnt/games/SteamLibrary"
	}
}
)",
       {"/home/u/.local/share/Steam", "/mnt/games/SteamLibrary"}},
      {"old form, other letter case, comments and conditions",
       R"(// written by Steam
"LibraryFolders"
{
	"TimeNextStatsReport"		"1561832478"
	"ContentStatsID"		"-158337411110787451"
	"1"		"/mnt/disk two/Steam" [$LINUX]
	"2"		"relative/ignored"
}
)",
       {"/mnt/disk two/Steam"}},
      {"escapes in quoted text",
       R"("libraryfolders" { "0" { "PATH" "/mnt/a \"b\"\\c" } })",
       {"/mnt/a \"b\"\\c"}},
      {"bare tokens", "libraryfolders { 0 { path /mnt/bare } }", {"/mnt/bare"}},
      {"another file", R"("config" { "0" { "path" "/mnt/x" } })", {}},
      {"empty", "", {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_library_folders(c.text);
    // ASSERT stops at the first case that fails to parse, since the error message is then the only
    // thing worth reporting.
    ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message();
    EXPECT_EQ(*parsed, c.expected) << c.name;
  }
}

TEST(SteamLibrariesTest, TextThatIsNoKeyValueFileFails) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {R"("libraryfolders" { "0" { "path" "/mnt/x)", "unterminated text in key-value file"},
      {R"("libraryfolders" { "0" { "path" "/mnt/x" })", "unclosed block in key-value file"},
      {R"("a" "b" } "c" "d")", "unexpected '}' in key-value file"},
      {R"("libraryfolders" {{ })", "expected a key in key-value file"},
      {R"("libraryfolders")", "expected a value in key-value file"},
  };
  // Each text breaks one rule: unterminated quote, missing closing brace, stray closing brace, a
  // brace where a key belongs, or a key with no value.
  for (const auto& c : cases) {
    const auto parsed = parse_library_folders(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().message(), c.message) << c.text;
  }
  // A hundred open blocks go past the nesting limit. That error is reported even though the text
  // is also unclosed.
  std::string deep;
  for (int i = 0; i < 100; ++i)
    deep += "\"k\" { ";
  const auto parsed = parse_library_folders(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().message(), "key-value file nests too deeply");
}

TEST(SteamLibrariesTest, TheRootComesFirstThenTheListedFolders) {
  testing::Sandbox box;
  const auto root = box / "Steam";
  // With no list file, the result is the root alone.
  EXPECT_EQ(steam_library_folders(root), Paths{root});

  // The file under config is read when steamapps has none.
  box.write("Steam/config/libraryfolders.vdf", R"("libraryfolders" { "0" { "path" "/mnt/old" } })");
  EXPECT_EQ(steam_library_folders(root), (Paths{root, "/mnt/old"}));

  // The file under steamapps is the current one; the root listed again is not repeated.
  box.write("Steam/steamapps/libraryfolders.vdf", R"("libraryfolders" { "0" { "path" ")" +
                                                      root.string() +
                                                      R"(" } "1" { "path" "/mnt/new" } })");
  // Once the steamapps file exists, the config file's /mnt/old no longer appears.
  EXPECT_EQ(steam_library_folders(root), (Paths{root, "/mnt/new"}));

  // A broken or oversized list adds nothing.
  box.write("Steam/steamapps/libraryfolders.vdf", R"("libraryfolders" {)");
  // The unparsable steamapps file is passed over, and the config file's list is used again.
  EXPECT_EQ(steam_library_folders(root), (Paths{root, "/mnt/old"}));
  // 2 << 20 adds 2,097,152 spaces. The list is then too large, so the config file's list is used
  // again.
  box.write("Steam/steamapps/libraryfolders.vdf",
            R"("libraryfolders" { "0" { "path" "/mnt/big" } })" + std::string(2 << 20, ' '));
  EXPECT_EQ(steam_library_folders(root), (Paths{root, "/mnt/old"}));
}

}  // namespace
}  // namespace quillmar::platform
