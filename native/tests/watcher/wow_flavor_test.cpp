/*
 * Checks the four text spellings of each WowFlavor and how detect_flavor picks a flavor for a
 * combat log path. Detection reads a PROJECT_ID field from a header in the first five lines of the
 * file and, when that gives nothing, falls back on an install folder found in the path. Each case
 * runs in its own sandbox folder.
 */
#include "watcher/wow_flavor.h"

#include <gtest/gtest.h>

#include "testing/sandbox.h"

namespace quillmar::watcher {
namespace {

TEST(WowFlavorTest, TextForms) {
  struct Case {
    WowFlavor flavor;
    std::string_view log, display, json, folder;
  };
  // Each row gives the log, display, JSON and install-folder spellings, and the JSON one must
  // parse back to the same flavor.
  const Case cases[] = {
      {WowFlavor::kRetail, "Retail", "Retail", "retail", "_retail_"},
      {WowFlavor::kClassic, "Classic", "Classic", "classic", "_classic_"},
      {WowFlavor::kClassicEra, "ClassicEra", "Classic Era", "classic_era", "_classic_era_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(log_form(c.flavor), c.log);
    EXPECT_EQ(display_name(c.flavor), c.display);
    EXPECT_EQ(json_form(c.flavor), c.json);
    EXPECT_EQ(install_folder(c.flavor), c.folder);
    EXPECT_EQ(flavor_from_json(c.json), c.flavor);
  }
  // Parsing accepts only the lower-case JSON form, so the log and display spelling "Retail" gives
  // nullopt.
  EXPECT_EQ(flavor_from_json("Retail"), std::nullopt);
}

TEST(WowFlavorTest, DetectedFromHeaderThenPath) {
  // The header stops right after "PROJECT_ID,", so each case appends its own digits and line
  // ending.
  const std::string header =
      "11/14 19:59:01.123  COMBAT_LOG_VERSION,21,ADVANCED_LOG_ENABLED,1,BUILD_VERSION,1.15.4,"
      "PROJECT_ID,";
  struct Case {
    std::string name;
    std::string folder;  // below the sandbox
    std::optional<std::string> content;
    WowFlavor expected;
  };
  // A PROJECT_ID of 2 or 5 decides the flavor even under a contradicting folder, while any other
  // value, or none at all, gives Retail. A header with no PROJECT_ID field falls back on the
  // folder. The header is still found on the fifth line after a line of non-text bytes, but not on
  // the sixth. A missing file is judged by its path alone, with folder names matched regardless of
  // case.
  const Case cases[] = {
      {"project 2", "_retail_/Logs", header + "2\r\n", WowFlavor::kClassicEra},
      {"project 5", "_retail_/Logs", header + "5\r\n", WowFlavor::kClassic},
      {"project 1", "_classic_/Logs", header + "1\r\n", WowFlavor::kRetail},
      {"project 11", "_classic_era_/Logs", header + "11\r\n", WowFlavor::kRetail},
      {"no digit", "_classic_/Logs", header + "\r\n", WowFlavor::kRetail},
      {"header without project field", "World/_classic_era_/Logs",
       "11/14 19:59:01.123  COMBAT_LOG_VERSION,9,ADVANCED_LOG_ENABLED,1\r\n",
       WowFlavor::kClassicEra},
      {"header on the fifth line", "x", "a\r\nb\r\nc\r\n\xff\xfe\r\n" + header + "5\r\n",
       WowFlavor::kClassic},
      {"header on the sixth line", "x", "a\nb\nc\nd\ne\n" + header + "5\n", WowFlavor::kRetail},
      {"missing file in capitals", "Games/_CLASSIC_/Logs", std::nullopt, WowFlavor::kClassic},
      {"missing file elsewhere", "Games/Logs", std::nullopt, WowFlavor::kRetail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh sandbox per case keeps one case's log file from being seen by the next.
    testing::Sandbox box;
    const auto path = box.path() / c.folder / "WoWCombatLog.txt";
    // With no content, no file is written, so detect_flavor has only the path to go on.
    if (c.content)
      box.write(c.folder + "/WoWCombatLog.txt", *c.content);
    EXPECT_EQ(detect_flavor(path), c.expected);
  }
}

}  // namespace
}  // namespace quillmar::watcher
