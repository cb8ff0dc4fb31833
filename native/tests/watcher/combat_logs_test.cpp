/*
 * Checks how combat logs are found: which file names count, picking the newest log in a folder by
 * modification time, ties, a folder listing that breaks off partway, and the search below a folder
 * the user names. Each test builds its files in a fresh sandbox with set modification times. It
 * then compares the result with the paths returned by write_with_time, so the outcome depends only
 * on those times and on the listing order.
 */
#include "watcher/combat_logs.h"

#include <gtest/gtest.h>

#include "testing/game_folders.h"
#include "testing/sandbox.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using testing::write_with_time;

TEST(CombatLogsTest, FileNames) {
  // Accepted names differ only after the base name, either a suffix or none at all.
  for (const std::string_view yes :
       {"WoWCombatLog-112425_201500.txt", "WoWCombatLog.txt", "WoWCombatLog 2.txt"})
    EXPECT_TRUE(is_combat_log_file_name(yes)) << yes;
  // Rejected names show that the match is case-sensitive, needs the exact prefix and the .txt
  // ending, and refuses a stray high byte and the empty name.
  for (const std::string_view no :
       {"wowcombatlog.txt", "WoWCombatLog.TXT", "WOWCOMBATLOG-1.txt", "WoWCombatLog-1.log",
        "WoWCombatLog", "xWoWCombatLog.txt", "WoWCombatLog\xff.txt", ""})
    EXPECT_FALSE(is_combat_log_file_name(no)) << no;
}

TEST(CombatLogsTest, TheNewestLogByModificationTime) {
  testing::Sandbox box;
  const auto logs = box / "Logs";
  write_with_time(logs / "WoWCombatLog-1.txt", "a", 10);
  const auto newest = write_with_time(logs / "WoWCombatLog-3.txt", "b", 30);
  write_with_time(logs / "WoWCombatLog-2.txt", "c", 20);
  // Newer, but no combat logs.
  write_with_time(logs / "notes.txt", "d", 99);
  // An upper-case .TXT file and a directory with a log's name both carry time 99, yet the regular
  // .txt file at 30 must still win.
  write_with_time(logs / "WoWCombatLog-4.TXT", "e", 99);
  fs::create_directories(logs / "WoWCombatLog-5.txt");
  // The directory gets the same time as notes.txt, so it would be newest if directories were
  // counted.
  fs::last_write_time(logs / "WoWCombatLog-5.txt", fs::last_write_time(logs / "notes.txt"));

  const auto found = newest_combat_log_file(logs);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, newest);
  EXPECT_EQ(found->modified, fs::last_write_time(newest));
  EXPECT_EQ(newest_combat_log(logs), newest);

  // A missing folder and an empty folder both give nullopt, not an error.
  EXPECT_EQ(newest_combat_log(box / "missing"), std::nullopt);
  fs::create_directories(box / "empty");
  EXPECT_EQ(newest_combat_log(box / "empty"), std::nullopt);
}

TEST(CombatLogsTest, EqualTimesKeepTheListingsOrder) {
  testing::Sandbox box;
  for (const auto* name : {"WoWCombatLog-a.txt", "WoWCombatLog-b.txt", "WoWCombatLog-c.txt"})
    write_with_time(box / name, "x", 50);
  // With equal times, the first entry the listing gives is expected on every call, never a later
  // one.
  const fs::path first_listed = fs::directory_iterator(box.path())->path();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(newest_combat_log(box.path()), first_listed);
}

// A listing that breaks off (an I/O error, a vanishing network share) still names the
// newest log among the entries it gave; one that gives none names nothing.
TEST(CombatLogsTest, AListingThatFailsPartWayKeepsTheNewestSoFar) {
  testing::Sandbox box;
  const auto older = write_with_time(box / "WoWCombatLog-1.txt", "a", 10);
  const auto newer = write_with_time(box / "WoWCombatLog-2.txt", "b", 20);
  const auto unlisted = write_with_time(box / "WoWCombatLog-3.txt", "c", 30);
  // The fake listing visits the given entries in order and then returns io_error, as a listing
  // that breaks off would.
  const auto failing_after = [](std::vector<fs::path> entries) -> FolderListing {
    return [entries](const fs::path&, const std::function<void(const fs::path&)>& visit) {
      for (const auto& entry : entries)
        visit(entry);
      return std::make_error_code(std::errc::io_error);
    };
  };
  // The listed gone name has no file behind it and is skipped; newer (20) beats older (10).
  const auto found = newest_combat_log_file(
      box.path(), failing_after({older, box / "WoWCombatLog-gone.txt", newer}));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, newer);
  EXPECT_EQ(newest_combat_log_file(box.path(), failing_after({})), std::nullopt);
  // The default listing does reach the log at 30, which the failing listing never offered.
  EXPECT_EQ(newest_combat_log(box.path()), unlisted);
}

TEST(CombatLogsTest, TheNewestLogBelowAFolderTheUserNamed) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, int>> logs;  // below the folder, with times
    std::vector<std::string> folders;               // further folders to make
    std::string named;                              // the named folder, below the sandbox
    std::optional<std::string> expected;
  };
  // A Logs folder right under the named folder wins even when a flavor folder holds a newer log (5
  // against 9), and an empty one ends the search.
  const Case cases[] = {
      {"a Logs folder",
       {{"wow/Logs/WoWCombatLog-1.txt", 5}},
       {},
       "wow/Logs",
       "wow/Logs/WoWCombatLog-1.txt"},
      {"a Logs folder written with a slash",
       {{"wow/Logs/WoWCombatLog-1.txt", 5}},
       {},
       "wow/Logs/",
       "wow/Logs/WoWCombatLog-1.txt"},
      {"a folder holding Logs wins over flavor folders",
       {{"wow/Logs/WoWCombatLog-1.txt", 5}, {"wow/_retail_/Logs/WoWCombatLog-2.txt", 9}},
       {},
       "wow",
       "wow/Logs/WoWCombatLog-1.txt"},
      {"an empty Logs folder gives nothing",
       {{"wow/_retail_/Logs/WoWCombatLog-2.txt", 9}},
       {"wow/Logs"},
       "wow",
       std::nullopt},
      {"the newest of the flavor folders",
       {{"wow/_retail_/Logs/WoWCombatLog-r.txt", 10},
        {"wow/_classic_/Logs/WoWCombatLog-c.txt", 30},
        {"wow/_classic_era_/Logs/WoWCombatLog-e.txt", 20}},
       {},
       "wow",
       "wow/_classic_/Logs/WoWCombatLog-c.txt"},
      {"an earlier flavor wins equal times",
       {{"wow/_classic_era_/Logs/WoWCombatLog-e.txt", 40},
        {"wow/_classic_/Logs/WoWCombatLog-c.txt", 40}},
       {},
       "wow",
       "wow/_classic_/Logs/WoWCombatLog-c.txt"},
      {"nothing", {}, {"wow/_retail_"}, "wow", std::nullopt},
      {"a missing folder", {}, {}, "nowhere", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::Sandbox box;
    for (const auto& [name, seconds] : c.logs)
      write_with_time(box / name, "x", seconds);
    for (const auto& folder : c.folders)
      fs::create_directories(box / folder);
    // The folder is joined as a string, so wow/Logs/ keeps its trailing slash.
    const auto found = find_newest_log_in_dir(box.path().string() + "/" + c.named);
    if (c.expected)
      EXPECT_EQ(found, box / *c.expected);
    else
      EXPECT_EQ(found, std::nullopt);
  }
}

}  // namespace
}  // namespace quillmar::watcher
