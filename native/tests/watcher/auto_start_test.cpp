/*
 * Tests how log watching starts on its own. Installations are probed in the Wine prefixes under
 * HOME, and the process snapshot tells which flavors of the game are running. The installations
 * are then ordered so a running flavor comes first and, among comparable ones, the newest combat
 * log wins. A folder named in the settings is looked at before the probe; it may be a Unix path, a
 * drive path inside a prefix or a Logs folder. The chosen log is handed to a start callback and a
 * watcher-flavor event goes to the shell. The fixture builds a prefix whose D: drive is a sandbox
 * folder and counts every snapshot taken.
 */
#include "watcher/auto_start.h"

#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "support/logging.h"
#include "testing/environment.h"
#include "testing/game_folders.h"
#include "testing/log_capture.h"
#include "testing/recording_shell.h"
#include "testing/sandbox.h"

namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using testing::write_with_time;

constexpr auto kRetail = WowFlavor::kRetail;
constexpr auto kClassic = WowFlavor::kClassic;
constexpr auto kClassicEra = WowFlavor::kClassicEra;

// A home folder with ~/.wine, whose D: is a folder of the sandbox, and a process list
// the test sets.
class AutoStartTest : public ::testing::Test {
 protected:
  // Drive D of the ~/.wine prefix maps to disk_; program_files_ is the install base under that
  // prefix's Program Files (x86).
  void SetUp() override {
    testing::make_wine_prefix(home_ / ".wine", {{'d', disk_}});
    program_files_ = home_ / ".wine" / "drive_c" / "Program Files (x86)" / "World of Warcraft";
  }

  // Makes base / flavor folder / Logs; with `seconds`, a combat log in it of that age.
  fs::path install(const fs::path& base, WowFlavor flavor, std::optional<int> seconds = {},
                   std::string_view content = "header\n") {
    // The flavor folder's name comes from install_folder, for example _retail_ for retail, as the
    // listing test expects.
    const auto logs = base / install_folder(flavor) / "Logs";
    fs::create_directories(logs);
    // Without an age only the folders are made, and the empty path returned is never a chosen log.
    if (!seconds)
      return {};
    // The file name carries the age, so installs of different ages write different files. The path
    // is made canonical to match what the search returns.
    return fs::canonical(write_with_time(
        logs / ("WoWCombatLog-" + std::to_string(*seconds) + ".txt"), content, *seconds));
  }

  // Each name follows a loader as the process's second argument. Pids start at 100, and the new
  // list replaces the previous one.
  void run_games(std::vector<std::string> names) {
    processes_.clear();
    int pid = 100;
    for (auto& name : names)
      processes_.push_back({pid++, {"wine64-preload", std::move(name)}});
  }

  std::optional<AutoStartChoice> choose(std::optional<std::string> wow_directory = {}) {
    return choose_auto_start_log(wow_directory, env_, snapshot_);
  }

  // The messages of the start's log lines (target quillmar_lib).
  std::vector<std::string> lib_lines(const testing::LogCapture& capture) const {
    std::vector<std::string> lines;
    for (const auto& record : capture.records())
      if (record.target == support::targets::kLib)
        lines.push_back(record.message);
    return lines;
  }

  static std::string real(const fs::path& path) { return fs::canonical(path).string(); }

  testing::Sandbox box_;
  // Real paths, as the search hands them out.
  fs::path root_ = fs::canonical(box_.path());
  fs::path home_ = root_ / "home";
  fs::path disk_ = root_ / "disk";
  fs::path program_files_;
  // Only HOME is set, so the probe looks only at prefixes under this home.
  platform::EnvLookup env_ = testing::env_of({{"HOME", home_.string()}});
  std::vector<platform::ProcessEntry> processes_;
  int snapshots_ = 0;
  // Counts each call, which shows whether the probe ran.
  ProcessSnapshot snapshot_ = [this] {
    ++snapshots_;
    return processes_;
  };
};

// With nothing installed the answer is JSON null. The start callback is never called, no event is
// sent, and the process list is read once.
TEST_F(AutoStartTest, NothingInstalledAnswersNullWithoutEvent) {
  auto shell = std::make_shared<testing::RecordingShell>();
  int starts = 0;
  const auto answer = auto_start_log_watching(
      std::nullopt, env_, snapshot_,
      [&](const fs::path&) -> support::Result<void> {
        ++starts;
        return {};
      },
      shell);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_EQ(starts, 0);
  EXPECT_TRUE(shell->events().empty());
  EXPECT_EQ(snapshots_, 1);
}

// Retail's log is newer (100 against 50), yet a running classic process sends the search to the
// classic-era install first. Names match in any case, with or without .exe. With both flavors
// running, or with none, probe order decides, and the ~/.wine install comes before the one on D:.
// The last row's names are not game names, so they order the installs as if nothing ran.
TEST_F(AutoStartTest, TheRunningFlavorIsTriedFirst) {
  const auto retail_log = install(program_files_, kRetail, 100);
  const auto era_log = install(disk_ / "World of Warcraft", kClassicEra, 50);
  struct Case {
    std::vector<std::string> running;
    fs::path expected_log;
    WowFlavor expected_flavor;
  };
  const Case cases[] = {
      {{"WowClassic.exe"}, era_log, kClassicEra},
      {{"wowclassic"}, era_log, kClassicEra},
      {{"Wow.exe"}, retail_log, kRetail},
      {{"WOW-64.EXE", "WowClassic.exe"}, retail_log, kRetail},  // both run: probe order
      {{}, retail_log, kRetail},
      {{"WowClassicT.exe", "Wow.exe.bak"}, retail_log, kRetail},  // no game names
  };
  for (const auto& c : cases) {
    run_games(c.running);
    // The third field is false for every probed installation; it is true only where a named folder
    // is searched directly.
    EXPECT_EQ(choose(), (AutoStartChoice{c.expected_log, c.expected_flavor, false}))
        << ::testing::PrintToString(c.running);
  }
}

// Both classic flavors count as the one classic game, so era's newer log (20 against 10) wins
// whether classic runs or not. Once era's log is removed, classic is next.
TEST_F(AutoStartTest, OfTwoClassicFlavorsTheNewerLogComesFirst) {
  const auto base = disk_ / "World of Warcraft";
  const auto classic_log = install(base, kClassic, 10);
  const auto era_log = install(base, kClassicEra, 20);
  for (const auto& running : {std::vector<std::string>{"WowClassic.exe"}, {}}) {
    run_games(running);
    EXPECT_EQ(choose(), (AutoStartChoice{era_log, kClassicEra, false}));
  }
  fs::remove(era_log);
  EXPECT_EQ(choose(), (AutoStartChoice{classic_log, kClassic, false}));
}

// compare_installations answers whether `a` must come strictly before `b`. A running flavor goes
// first even against a newer log: era (20) comes before retail (90) while classic runs. Otherwise
// retail and classic are equal both ways, with neither or both running, so log times never order
// them. The two classic flavors go by newest log, so era (20) comes before classic (10). One
// without a log comes after one with a log. An installation is never before itself.
TEST_F(AutoStartTest, InstallationsAreCompared) {
  testing::Sandbox logs;
  const WowInstallation retail{"/r", kRetail, "/r/_retail_/Logs"};
  const WowInstallation classic{"/c", kClassic, "/c/_classic_/Logs"};
  const WowInstallation era{"/e", kClassicEra, "/e/_classic_era_/Logs"};
  const WowInstallation era_without_log{"/n", kClassicEra, "/n/_classic_era_/Logs"};
  const auto time_of = [](int seconds) {
    return fs::file_time_type(std::chrono::seconds(seconds));
  };
  // Times come from this table by base path, so no file is read.
  const NewestLogTime newest = [&](const WowInstallation& i) -> std::optional<fs::file_time_type> {
    if (i.base_path == "/r")
      return time_of(90);
    if (i.base_path == "/c")
      return time_of(10);
    if (i.base_path == "/e")
      return time_of(20);
    return std::nullopt;
  };
  struct Case {
    const WowInstallation& a;
    const WowInstallation& b;
    RunningGames running;
    bool a_first;
  };
  const Case cases[] = {
      {retail, era, {.retail = true}, true},
      {era, retail, {.retail = true}, false},
      {era, retail, {.classic = true}, true},
      {retail, era, {.classic = true}, false},
      {retail, classic, {}, false},
      {classic, retail, {}, false},
      {retail, classic, {.retail = true, .classic = true}, false},
      {era, classic, {}, true},
      {classic, era, {}, false},
      {era, classic, {.classic = true}, true},
      {era_without_log, classic, {}, false},
      {classic, era_without_log, {}, true},
      {era_without_log, era_without_log, {}, false},
      {era, era, {}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(compare_installations(c.a, c.b, c.running, newest), c.a_first)
        << c.a.base_path << " before " << c.b.base_path << " retail " << c.running.retail
        << " classic " << c.running.classic;
}

TEST_F(AutoStartTest, SortingIsStableAndReadsEachLogsFolderOnce) {
  const auto base = disk_ / "World of Warcraft";
  install(base, kRetail, 99);
  install(base, kClassic, 10);
  install(base, kClassicEra, 20);
  std::vector<WowInstallation> list = installations_in(base);
  ASSERT_EQ(list.size(), 3u);
  // A retail game between the two classic ones: equal to each, yet the classic pair
  // is put in order behind it.
  sort_installations(list, {});
  EXPECT_EQ(list[0].flavor, kRetail);
  EXPECT_EQ(list[1].flavor, kClassicEra);
  EXPECT_EQ(list[2].flavor, kClassic);
  // With classic running, both classic installations move ahead of retail, era still first.
  sort_installations(list, {.classic = true});
  EXPECT_EQ(list[0].flavor, kClassicEra);
  EXPECT_EQ(list[1].flavor, kClassic);
  EXPECT_EQ(list[2].flavor, kRetail);
}

// ~/.wine holds retail and classic era under Program Files (x86). D: holds a classic install under
// Games and a base with no flavor folder, which is not listed. The second prefix adds its own C:
// retail install and an E: classic one. D: is reachable from both prefixes, yet each base is
// listed once, and within one base retail comes before classic era.
TEST_F(AutoStartTest, TheProbeLooksInEveryPrefixAndListsABaseFolderOnce) {
  // A second prefix (Lutris) whose D: is the same disk, and whose own C: has an install.
  const auto lutris = home_ / "Games" / "battlenet";
  testing::make_wine_prefix(lutris, {{'d', disk_}, {'e', root_ / "e-disk"}});
  install(program_files_, kClassicEra);
  install(program_files_, kRetail);
  install(disk_ / "Games" / "World of Warcraft", kClassic);
  install(lutris / "drive_c" / "Program Files" / "World of Warcraft", kRetail);
  install(root_ / "e-disk" / "World of Warcraft", kClassic);
  fs::create_directories(disk_ / "World of Warcraft");  // no flavor folder

  const auto c86 = real(program_files_);
  const auto dgames = real(disk_ / "Games" / "World of Warcraft");
  const auto lutris_c = real(lutris / "drive_c" / "Program Files" / "World of Warcraft");
  const auto e = real(root_ / "e-disk" / "World of Warcraft");
  // Each entry is JSON with basePath, flavor and logsDir; the logs folder is the base, then the
  // flavor folder, then Logs.
  const auto entry = [](const std::string& base, std::string_view flavor, std::string_view folder) {
    return R"({"basePath":")" + base + R"(","flavor":")" + std::string(flavor) +
           R"(","logsDir":")" + base + "/" + std::string(folder) + R"(/Logs"})";
  };
  const std::string expected =
      "[" + entry(c86, "retail", "_retail_") + "," + entry(c86, "classic_era", "_classic_era_") +
      "," + entry(dgames, "classic", "_classic_") + "," + entry(lutris_c, "retail", "_retail_") +
      "," + entry(e, "classic", "_classic_") + "]";
  EXPECT_EQ(support::json::write(detect_wow_installations(env_)), expected);
}

// A leftover installation does not win over the one played, whether that one is in
// another prefix or beside it in the same one: one flavor's installations go newest log
// first.
TEST_F(AutoStartTest, OneFlavorsInstallationsAreTriedNewestLogFirst) {
  const auto lutris = home_ / "Games" / "battlenet";
  testing::make_wine_prefix(lutris);
  // The Program Files folder without x86 in the same prefix, which the listing below shows after
  // the x86 one.
  const auto wine_64 = home_ / ".wine" / "drive_c" / "Program Files" / "World of Warcraft";
  const auto lutris_base = lutris / "drive_c" / "Program Files (x86)" / "World of Warcraft";
  enum Place { kWine86, kWine64, kLutris };
  struct Case {
    const char* name;
    // The retail log of each installation written at this time (larger is newer);
    // none: the installation has no log; the ~/.wine "Program Files" one exists only
    // with a time.
    std::optional<int> wine_86;
    std::optional<int> wine_64;
    std::optional<int> lutris;
    // A classic installation in ~/.wine, listed between the retail ones.
    std::optional<int> wine_classic;
    std::vector<std::string> running;
    Place expected;
  };
  // Within the retail group the newest log wins, both across prefixes and inside one. Equal times
  // keep probe order, and an installation without a log goes last. Neither a classic install with
  // a newer log (99) listed between them nor a running retail game breaks the group's order.
  const Case cases[] = {
      {"the fresh log in the later prefix", 10, {}, 50, {}, {}, kLutris},
      {"the fresh log in the earlier prefix", 50, {}, 10, {}, {}, kWine86},
      {"equal times keep probe order", 30, {}, 30, {}, {}, kWine86},
      {"a prefix without a log comes last", {}, {}, 10, {}, {}, kLutris},
      {"across another flavor's place", 10, {}, 50, 99, {}, kLutris},
      {"while the retail game runs", 10, {}, 50, 99, {"Wow.exe"}, kLutris},
      {"a stale install beside a fresh one", 10, 50, {}, {}, {}, kWine64},
      {"beside a fresh one, another prefix between", 10, 50, 30, {}, {}, kWine64},
      {"the other prefix newer than both", 10, 30, 50, {}, {}, kLutris},
      {"equal times in one prefix keep probe order", 30, 30, 10, {}, {}, kWine86},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All three bases are wiped in each row, so no earlier row's log is left to be chosen.
    fs::remove_all(program_files_);
    fs::remove_all(wine_64);
    fs::remove_all(lutris_base);
    std::map<Place, fs::path> logs;
    // The x86 base and the second prefix's base are always created, with or without a log, while
    // the Program Files one exists only with a time.
    logs[kWine86] = install(program_files_, kRetail, c.wine_86);
    if (c.wine_64)
      logs[kWine64] = install(wine_64, kRetail, c.wine_64);
    if (c.wine_classic)
      install(program_files_, kClassic, c.wine_classic);
    logs[kLutris] = install(lutris_base, kRetail, c.lutris);
    run_games(c.running);
    EXPECT_EQ(choose(), (AutoStartChoice{logs[c.expected], kRetail, false}));
  }
  // The settings page still lists them in probe order.
  const auto listed = detect_wow_installations(env_);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0]["basePath"], real(program_files_));
  EXPECT_EQ(listed[1]["basePath"], real(wine_64));
  EXPECT_EQ(listed[2]["basePath"], real(lutris_base));
}

// The named folder has a retail folder without a log, and so has the probed one, so nothing is
// chosen. D: is a drive of the prefix, so the probe also reaches the named folder, yet the log
// shows it checked only once, before the probed one.
TEST_F(AutoStartTest, TheFlavorFoldersOfTheNamedFolderComeFirstAndProbedOnesAreNotRepeated) {
  const auto named = disk_ / "World of Warcraft";
  install(named, kRetail);  // no log
  install(program_files_, kRetail);
  testing::LogCapture capture;
  EXPECT_EQ(choose(named.string()), std::nullopt);
  const auto checked = [&] {
    std::vector<std::string> lines;
    for (const auto& line : lib_lines(capture))
      if (line.starts_with("Checking "))
        lines.push_back(line);
    return lines;
  }();
  EXPECT_EQ(checked, (std::vector<std::string>{
                         "Checking Retail installation at: " + named.string(),
                         "Checking Retail installation at: " + real(program_files_),
                     }));

  // With a log, the named folder's installation wins over a newer probed one.
  const auto named_log = install(named, kRetail, 5);
  install(program_files_, kRetail, 50);
  EXPECT_EQ(choose(named.string()), (AutoStartChoice{named_log, kRetail, false}));
}

// A named folder with no flavor folder, given as its Logs folder or as that folder's parent, is
// searched for a log directly. The flavor is read from the log's header line, which this test
// expects to give kClassic, and no process snapshot is taken.
TEST_F(AutoStartTest, ANamedFolderWithoutFlavorFoldersIsSearchedDirectly) {
  const auto probed_log = install(program_files_, kRetail, 50);
  const auto logs = root_ / "mine" / "Logs";
  const auto log = write_with_time(logs / "WoWCombatLog-1.txt",
                                   "1/2 10:00:00.000  COMBAT_LOG_VERSION,22,PROJECT_ID,5\n", 1);
  for (const auto& named : {logs, logs.parent_path()}) {
    snapshots_ = 0;
    EXPECT_EQ(choose(named.string()), (AutoStartChoice{log, kClassic, true}));
    EXPECT_EQ(snapshots_, 0);  // the probe did not run
  }
  // A Logs folder without a log: the probe runs.
  fs::remove(log);
  // With no log to find, the probe runs once and finds the retail log.
  EXPECT_EQ(choose(logs.string()), (AutoStartChoice{probed_log, kRetail, false}));
  EXPECT_EQ(snapshots_, 1);
}

TEST_F(AutoStartTest, TheNamedFolderMayBeAWindowsPathInsideAPrefix) {
  const auto log = install(disk_ / "World of Warcraft", kClassic, 7);
  // The drive letter is mapped through the prefix's D: drive. The lookup ignores case, and the
  // result is the canonical folder.
  EXPECT_EQ(choose(R"(D:\World of Warcraft)"), (AutoStartChoice{log, kClassic, false}));
  EXPECT_EQ(locate_wow_directory(R"(d:\world of warcraft)", {home_ / ".wine"}),
            fs::canonical(disk_ / "World of Warcraft"));
  // A Windows path no prefix has names nothing; an empty setting names nothing.
  EXPECT_EQ(locate_wow_directory(R"(F:\World of Warcraft)", {home_ / ".wine"}), std::nullopt);
  EXPECT_EQ(locate_wow_directory("", {home_ / ".wine"}), std::nullopt);
  // A Unix path is returned as given, even with no prefixes to map through.
  EXPECT_EQ(locate_wow_directory("/games/wow", {}), fs::path("/games/wow"));

  testing::LogCapture capture;
  const auto probed_log = install(program_files_, kRetail, 50);
  run_games({"Wow.exe"});
  // A named folder that maps to nothing still logs that it came from the settings. The probe then
  // runs, and the running retail game picks the x86 install.
  EXPECT_EQ(choose(R"(F:\World of Warcraft)"), (AutoStartChoice{probed_log, kRetail, false}));
  EXPECT_TRUE(
      capture.contains(spdlog::level::info, std::string(support::targets::kLib),
                       R"(Using custom WoW directory from settings: F:\World of Warcraft)"));
  testing::LogCapture empty;
  EXPECT_EQ(choose(""), (AutoStartChoice{probed_log, kRetail, false}));
  // An empty setting skips that log line altogether.
  EXPECT_FALSE(empty.any_contains("Using custom WoW directory"));
}

// Classic has no log and retail runs, so retail comes first and is the only install checked. The
// count of 2 includes the install without a log, and the duplicate Wow.exe is logged once, in
// first-seen order.
TEST_F(AutoStartTest, ASuccessfulStartLogsTheStepsSendsTheFlavorAndAnswers) {
  install(program_files_, kClassic);  // no log
  const auto log = install(program_files_, kRetail, 50);
  run_games({"Wow.exe", "WowClassic.exe", "Wow.exe"});
  auto shell = std::make_shared<testing::RecordingShell>();
  std::vector<fs::path> started;
  testing::LogCapture capture;
  const auto answer = auto_start_log_watching(
      std::nullopt, env_, snapshot_,
      [&](const fs::path& path) -> support::Result<void> {
        started.push_back(path);
        return {};
      },
      shell);
  ASSERT_TRUE(answer) << answer.error().message();
  // The answer holds the flavor and the log's path, and the start callback received exactly that
  // path.
  EXPECT_EQ(support::json::write(*answer),
            R"({"flavor":"retail","logPath":")" + log.string() + R"("})");
  EXPECT_EQ(started, std::vector<fs::path>{log});
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].event, "watcher-flavor");
  EXPECT_EQ(shell->events()[0].payload, R"({"displayName":"Retail","flavor":"retail"})");

  const auto base = real(program_files_);
  EXPECT_EQ(lib_lines(capture), (std::vector<std::string>{
                                    "Auto-starting log watching after auth...",
                                    "Found 2 auto-detected WoW installation(s)",
                                    R"(Running WoW processes: ["Wow.exe", "WowClassic.exe"])",
                                    "Checking Retail installation at: " + base,
                                    "Found combat log: " + log.string() + " (flavor: Retail)",
                                    "Successfully started watching log!",
                                }));
}

TEST_F(AutoStartTest, TheFlavorEventCarriesTheChosenFlavorInEachForm) {
  const AutoStartChoice era{root_ / "WoWCombatLog.txt", kClassicEra, true};
  auto shell = std::make_shared<testing::RecordingShell>();
  testing::LogCapture capture;
  // start_chosen_log starts a given choice directly; this one is marked as found in a named folder
  // (third field true).
  const auto answer = start_chosen_log(
      era, [](const fs::path&) -> support::Result<void> { return {}; }, shell);
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["flavor"], "classic_era");
  ASSERT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].payload, R"({"displayName":"Classic Era","flavor":"classic_era"})");
  // The named folder's lookup does not log the installation's success line.
  EXPECT_FALSE(capture.any_contains("Successfully started watching log!"));
  // Without the application handle nothing is sent, and the answer stands.
  EXPECT_TRUE(start_chosen_log(
      era, [](const fs::path&) -> support::Result<void> { return {}; }, nullptr));
}

// Nothing runs, so retail and classic compare equal and keep probe order. The ~/.wine install with
// log age 10 is started even though D:'s classic log is newer (90). Its failure becomes the
// answer, no event is sent and no other installation is tried.
TEST_F(AutoStartTest, AFailedStartAnswersItsErrorAndTriesNoOtherInstallation) {
  const auto first = install(program_files_, kRetail, 10);
  install(disk_ / "World of Warcraft", kClassic, 90);
  auto shell = std::make_shared<testing::RecordingShell>();
  std::vector<fs::path> started;
  testing::LogCapture capture;
  const auto answer = auto_start_log_watching(
      std::nullopt, env_, snapshot_,
      [&](const fs::path& path) -> support::Result<void> {
        started.push_back(path);
        return support::fail("Permission denied (os error 13)");
      },
      shell);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message(), "Permission denied (os error 13)");
  EXPECT_EQ(started, std::vector<fs::path>{first});
  EXPECT_TRUE(shell->events().empty());
  // The failure is also logged at error level, after a start-failure prefix.
  EXPECT_TRUE(capture.contains(spdlog::level::err, std::string(support::targets::kLib),
                               "Failed to start watching log: Permission denied (os error 13)"));
  EXPECT_FALSE(capture.any_contains("Successfully started"));
}

TEST(GameProcessesTest, NamesOfRunningGames) {
  const std::vector<platform::ProcessEntry> processes = {
      {1, {"bash"}},    {2, {"Wow.exe"}}, {3, {"wine64-preload", "WowClassic.exe"}},
      {4, {"Wow.exe"}}, {5, {"WOWB"}},    {6, {"WowClassic.exe.so"}},
  };
  // running_game_names keeps game names in first-seen order without repeats. It takes pid 3's name
  // from behind its loader argument and drops names such as WowClassic.exe.so. bracketed_names
  // quotes each name and joins them with a comma and a space.
  const auto names = running_game_names(processes);
  EXPECT_EQ(names, (std::vector<std::string>{"Wow.exe", "WowClassic.exe", "WOWB"}));
  EXPECT_EQ(bracketed_names(names), R"(["Wow.exe", "WowClassic.exe", "WOWB"])");
  EXPECT_EQ(bracketed_names({}), "[]");
  struct Case {
    std::vector<std::string> names;
    bool retail;
    bool classic;
  };
  // Each retail spelling here counts in any case, WowClassic marks classic, and one list may mark
  // both.
  const Case cases[] = {
      {{"Wow"}, true, false},
      {{"wow-64.exe"}, true, false},
      {{"WowT.exe"}, true, false},
      {{"WowB"}, true, false},
      {{"WowClassic"}, false, true},
      {{"WOWCLASSIC.EXE", "wowt"}, true, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    const auto running = running_games(c.names);
    EXPECT_EQ(running.retail, c.retail) << ::testing::PrintToString(c.names);
    EXPECT_EQ(running.classic, c.classic) << ::testing::PrintToString(c.names);
  }
}

}  // namespace
}  // namespace quillmar::watcher
