/*
 * Each test writes a log into a WatcherHarness sandbox with write_log, calls start_log_watcher,
 * and then reads the watcher's shared fields: the advanced-logging flag, the header lines of each
 * session buffer, the world markers, the flavor, the current path and the byte position. Live
 * tests append lines afterwards and poll with wait_for, because the line worker runs on its own
 * thread. Failure tests copy the wired services, replace the folder watchers or the thread
 * starter, and rewire them with wire_services so the start fails partway. The harness clock only
 * moves when advanced, so the inactivity check's sleeps are counted and woken by hand.
 */
#include "watcher/log_watcher_start.h"

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/log_capture.h"
#include "testing/wait_for.h"
#include "testing/watcher_harness.h"
#include "watcher/fixture_lines.h"

// Starting and stopping the watcher on temporary game folders: what the start reads of
// the file, the machinery it starts (real inotify) and what a stop or a failed start
// leaves behind.
namespace quillmar::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::WatcherHarness;
namespace f = fixture;

// LogCapture matches a record on level, target and text together, so every expected message must
// be logged under this target.
constexpr auto kTarget = "quillmar_lib::log_watcher";

// The trailing number keeps padding lines distinct, so a test can place a header or marker at an
// exact line number.
std::string filler(int n) {
  return WatcherHarness::line("SPELL_AURA_APPLIED,Player-1-0A,\"Hero\",0x511,0x0," +
                              std::to_string(n));
}

// Writes the lines (CR LF) as the whole file.
void write_log(const fs::path& path, const std::vector<std::string>& lines) {
  // The flavor test writes under nested game folders that do not exist yet.
  fs::create_directories(path.parent_path());
  // Binary mode writes each CR LF byte for byte, so the file size matches the byte position the
  // watcher counts; trunc drops earlier contents.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (const auto& line : lines)
    out << line << "\r\n";
}

// Copies the lines out while the buffer is locked, so the comparison runs without holding the
// lock.
std::vector<std::string> header_lines(const support::Shared<SessionBuffer>& buffer) {
  return buffer->lock()->header_lines;
}

TEST(LogWatcherStartTest, TheHeaderCountsWithinTheFirstHundredLines) {
  for (const int header_at : {1, 100, 101}) {
    SCOPED_TRACE(header_at);
    testing::LogCapture logs;
    WatcherHarness h;
    std::vector<std::string> lines;
    for (int i = 1; i < header_at; ++i)
      lines.push_back(filler(i));
    lines.push_back(f::header());
    lines.push_back(filler(0));
    write_log(h.log_path, lines);

    ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
    const bool found = header_at <= 100;
    EXPECT_EQ(*h.watcher.advanced_logging->lock(), found);
    const auto expected =
        found ? std::vector<std::string>{f::header()} : std::vector<std::string>{};
    // All three session buffers must hold the same header lines.
    for (const auto* buffer :
         {&h.watcher.mplus_buffer, &h.watcher.encounter_buffer, &h.watcher.raid_buffer})
      EXPECT_EQ(header_lines(*buffer), expected);
    EXPECT_EQ(logs.contains(spdlog::level::info, kTarget, "Found COMBAT_LOG_VERSION header"),
              found);
    EXPECT_EQ(logs.contains(spdlog::level::info, kTarget, "Advanced logging is ENABLED"), found);
    // Everything already written lies behind the position.
    EXPECT_EQ(h.position(), fs::file_size(h.log_path));
    EXPECT_TRUE(h.watcher.is_watching);
  }
}

TEST(LogWatcherStartTest, AHeaderWithoutAdvancedLoggingIsKeptWithTheFlagOff) {
  WatcherHarness h;
  // The flag is raised before the start, so the false result shows the start sets it from the
  // header rather than leaving it as it was.
  write_log(h.log_path, {f::header(false), filler(1)});
  *h.watcher.advanced_logging->lock() = true;
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  EXPECT_FALSE(*h.watcher.advanced_logging->lock());
  EXPECT_THAT(header_lines(h.watcher.raid_buffer), ElementsAre(f::header(false)));
}

TEST(LogWatcherStartTest, TheStandingWorldMarkersAreRebuiltFromTheWholeFile) {
  // A placement before the zone line still counts; a placed and then removed marker leaves none; a
  // repeated placement of 3 keeps one entry; an unreadable removal changes nothing.
  const struct {
    std::vector<std::string> lines;
    std::vector<int> standing;
  } cases[] = {
      {{f::marker_placed(1), f::raid_zone(), f::marker_placed(2)}, {2}},
      {{f::marker_placed(1), f::marker_removed(1)}, {}},
      {{f::marker_placed(3), filler(1), f::marker_placed(3), f::marker_placed(5)}, {3, 5}},
      {{f::marker_placed(4), WatcherHarness::line("WORLD_MARKER_REMOVED,x")}, {4}},
  };
  for (const auto& c : cases) {
    testing::LogCapture logs;
    WatcherHarness h;
    (*h.watcher.world_markers->lock())[9] = "a marker of the file watched before";
    // Marker 9, seeded above, appears in no expected list, so the start replaces the previous
    // markers instead of adding to them.
    write_log(h.log_path, c.lines);
    ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
    const auto markers = h.watcher.world_markers->snapshot();
    std::vector<int> standing;
    // The expected lists are in ascending id order, so this relies on the snapshot iterating by
    // id.
    for (const auto& [id, line] : markers)
      standing.push_back(id);
    EXPECT_EQ(standing, c.standing);
    // Only the third case has marker 3, and there c.lines[2] is its second placement.
    if (markers.contains(3)) {  // the later placement wins
      EXPECT_EQ(markers.at(3), c.lines[2]);
    }
    const std::string found =
        "Found " + std::to_string(c.standing.size()) + " active world markers in existing log";
    EXPECT_EQ(logs.contains(spdlog::level::info, kTarget, found), !c.standing.empty());
    // any_contains also catches a differently worded markers message, so when none stand, nothing
    // about markers may be logged at all.
    EXPECT_EQ(logs.any_contains("active world markers"), !c.standing.empty());
  }
}

// In the first case the header's PROJECT_ID field outweighs the _retail_ folder; the second header
// has no PROJECT_ID, so the _classic_era_ folder decides.
TEST(LogWatcherStartTest, TheFlavorComesFromTheHeaderOrElseTheFolder) {
  const struct {
    const char* folder;
    std::string header;
    WowFlavor flavor;
  } cases[] = {
      {"_retail_",
       WatcherHarness::line("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1,PROJECT_ID,2"),
       WowFlavor::kClassicEra},
      {"_classic_era_", WatcherHarness::line("COMBAT_LOG_VERSION,22,ADVANCED_LOG_ENABLED,1"),
       WowFlavor::kClassicEra},
      {"_classic_", f::header(), WowFlavor::kRetail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    testing::LogCapture logs;
    WatcherHarness h;
    // The flavor folder sits two levels above the file: World of Warcraft/<folder>/Logs.
    const auto log = h.sandbox / "World of Warcraft" / c.folder / "Logs" / "WoWCombatLog.txt";
    write_log(log, {c.header});
    ASSERT_TRUE(start_log_watcher(h.watcher, log));
    EXPECT_EQ(*h.watcher.current_flavor->lock(), c.flavor);
    EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                              "Detected WoW flavor: " + std::string(log_form(c.flavor))));
    // The start sets both the plain log_path and the locked current_path to the started file.
    EXPECT_EQ(h.watcher.log_path, log);
    EXPECT_EQ(*h.watcher.current_path->lock(), log);
  }
}

TEST(LogWatcherStartTest, OnlyLinesWrittenAfterTheStartAreRead) {
  testing::LogCapture logs;
  WatcherHarness h;
  // A raid entered before the start is never replayed.
  write_log(h.log_path, {f::header(), f::raid_zone(), filler(1)});
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget,
                            "Starting log watcher for: " + h.log_path.string()));
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Log watcher started successfully"));
  // The activity entry names only the file name, not the full path.
  EXPECT_THAT(h.activity(), ElementsAre("info: Watching: WoWCombatLog-042225_201532.txt"));
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));

  h.append_lines({f::dungeon_zone()});
  // The first wait shows the appended bytes were consumed; the second waits for the state change,
  // which may be published after the position moves.
  ASSERT_TRUE(testing::wait_for([&] { return h.position() == fs::file_size(h.log_path); }));
  ASSERT_TRUE(testing::wait_for([&] { return std::holds_alternative<Raid>(h.state()); }));
  EXPECT_EQ(std::get<Raid>(h.state()).zone_name, "Ara-Kara, City of Echoes");
  // Exactly one session event came from the appended zone line.
  EXPECT_THAT(h.session_event_types(), ElementsAre("raid_session_started"));
}

TEST(LogWatcherStartTest, StoppingDuringARaidUploadsNothingAndEndsBothWorkers) {
  testing::LogCapture logs;
  WatcherHarness h;
  write_log(h.log_path, {f::header()});
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  h.append_lines({f::raid_zone(), f::encounter_start("Ulgrax the Devourer"), filler(1)});
  // Waiting for current_encounter ensures both the raid and the encounter buffer files exist
  // before the stop.
  ASSERT_TRUE(testing::wait_for([&] {
    const auto state = h.state();
    return std::holds_alternative<Raid>(state) && std::get<Raid>(state).current_encounter;
  }));
  ASSERT_THAT(h.temp_files(), ::testing::SizeIs(2));  // the raid and the encounter buffer

  stop_log_watcher(h.watcher);
  EXPECT_TRUE(logs.contains(spdlog::level::info, kTarget, "Stopping log watcher"));
  EXPECT_FALSE(h.watcher.is_watching);
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  // After the stop, no worker is joinable, no watch object is held and the inactivity flag is
  // false.
  EXPECT_FALSE(h.watcher.line_worker.joinable());
  EXPECT_FALSE(h.watcher.file_switch_worker.joinable());
  EXPECT_EQ(h.watcher.change_watcher, nullptr);
  EXPECT_EQ(h.watcher.creation_watcher, nullptr);
  EXPECT_FALSE(*h.watcher.inactivity_check_running->lock());
  // Nothing was completed or uploaded; the buffer files are gone.
  EXPECT_THAT(h.tasks->names(), ElementsAre("start_raid_live_session_task"));
  EXPECT_THAT(h.temp_files(), IsEmpty());
  // The header lines stay for the next start.
  EXPECT_THAT(header_lines(h.watcher.raid_buffer), ElementsAre(f::header()));
}

TEST(LogWatcherStartTest, AMissingFileIsNamedAndTheRunningWatchStandsStopped) {
  WatcherHarness h;
  write_log(h.log_path, {f::header()});
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  h.append_lines({f::raid_zone()});
  ASSERT_TRUE(testing::wait_for([&] { return std::holds_alternative<Raid>(h.state()); }));

  const auto missing = h.sandbox / "Logs" / "WoWCombatLog-gone.txt";
  // Starting on a missing path while a watch runs still stops the running one: the state returns
  // to Idle and the buffer files are removed.
  const auto started = start_log_watcher(h.watcher, missing);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Log file not found: " + missing.string());
  EXPECT_FALSE(h.watcher.is_watching);
  EXPECT_TRUE(std::holds_alternative<Idle>(h.state()));
  EXPECT_FALSE(h.watcher.line_worker.joinable());
  EXPECT_THAT(h.temp_files(), IsEmpty());
}

TEST(LogWatcherStartTest, WhatIsNotARegularFileIsRefused) {
  WatcherHarness h;
  const auto pipe = h.sandbox / "Logs" / "WoWCombatLog-pipe.txt";
  // mkfifo makes a named pipe; it and a folder named like a log both get the same refusal.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const auto folder = h.sandbox / "Logs" / "WoWCombatLog-folder.txt";
  fs::create_directories(folder);
  for (const auto& path : {pipe, folder}) {
    const auto started = start_log_watcher(h.watcher, path);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "Log file is not a regular file: " + path.string());
    EXPECT_FALSE(h.watcher.is_watching);
  }
}

TEST(LogWatcherStartTest, TwoStartsLeaveOneInactivityCheck) {
  WatcherHarness h;
  h.set_running_processes({"Wow.exe"});
  write_log(h.log_path, {f::header()});
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  // Waits until the first start's inactivity check is asleep on the clock.
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  // A copy of the first flag's pointer is kept because the second start installs a new flag; the
  // old one must then read false.
  const auto first_flag = h.watcher.inactivity_check_running;
  ASSERT_TRUE(start_log_watcher(h.watcher, h.log_path));
  EXPECT_FALSE(*first_flag->lock());
  // In inotify mode only the checks sleep on the clock: the first one has ended.
  ASSERT_TRUE(testing::wait_for([&] { return h.clock.sleeper_count() == 1; }));
  ASSERT_TRUE(h.clock.wait_for_sleepers(1));

  // Twenty-one advances of 15 s each; after each one, the lone check must sleep again, so a single
  // warning and a single sleeper show the first check did not also run.
  for (int tick = 0; tick < 21; ++tick) {
    h.clock.advance(15s);
    ASSERT_TRUE(h.clock.wait_for_sleepers(1));
  }
  EXPECT_EQ(h.events("log-inactivity-warning").size(), 1u);
  EXPECT_EQ(h.clock.sleeper_count(), 1u);
}

// Folder watches that fail once `fail_at` have been asked for.
class FailingFolderWatchers final : public platform::FolderWatchers {
 public:
  // With fail_at 1 the first watch request fails; with 2 the first is made by the real watchers
  // and the second fails.
  FailingFolderWatchers(support::Clock& clock, int fail_at) : real_(clock), fail_at_(fail_at) {}
  support::Result<platform::FolderWatch> watch(const fs::path& folder) override {
    // calls_ counts every request, failed ones too, so every call from fail_at on fails.
    if (++calls_ >= fail_at_)
      return support::fail("No space left on device (os error 28)");
    return real_.watch(folder);
  }

 private:
  platform::SystemFolderWatchers real_;
  int fail_at_;
  int calls_ = 0;
};

TEST(LogWatcherStartTest, AStartWhoseFolderCannotBeWatchedLeavesNothingBehind) {
  for (const int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    WatcherHarness h;
    write_log(h.log_path, {f::header()});
    // The copied services keep everything but the folder watchers, and the const copy is rewired
    // in place of the original.
    auto services = *h.watcher.services;
    services.folder_watchers = std::make_shared<FailingFolderWatchers>(h.clock, fail_at);
    h.watcher.wire_services(std::make_shared<const WatcherServices>(services));

    // The other file carries a header without advanced logging and a marker, so the empty header
    // lines and markers below show the failed start applied nothing it read.
    const auto other = h.sandbox / "Other" / "WoWCombatLog-other.txt";
    write_log(other, {f::header(false), f::marker_placed(1)});
    const auto started = start_log_watcher(h.watcher, other);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message(), "No space left on device (os error 28)");
    EXPECT_FALSE(h.watcher.is_watching);
    EXPECT_EQ(h.watcher.change_watcher, nullptr);
    EXPECT_FALSE(h.watcher.line_worker.joinable());
    EXPECT_FALSE(h.watcher.file_switch_worker.joinable());
    EXPECT_EQ(h.watcher.inactivity_check_running, nullptr);
    // No clock sleeper means no inactivity check was left behind.
    EXPECT_EQ(h.clock.sleeper_count(), 0u);
    // What the stop left stands: the path, the position, the header and the markers.
    EXPECT_EQ(*h.watcher.current_path->lock(), h.log_path);
    EXPECT_EQ(h.position(), 0u);
    EXPECT_THAT(header_lines(h.watcher.raid_buffer), IsEmpty());
    EXPECT_THAT(h.watcher.world_markers->snapshot(), IsEmpty());
    EXPECT_THAT(h.activity(), IsEmpty());
  }
}

TEST(LogWatcherStartTest, AStartWhoseWorkersCannotBeStartedLeavesNothingBehind) {
  for (const int fail_at : {1, 2}) {
    SCOPED_TRACE(fail_at);
    WatcherHarness h;
    write_log(h.log_path, {f::header()});
    const auto wired = h.watcher.services;
    // Threads fail from the `fail_at`th on, as std::thread does when none can be made.
    std::atomic<int> started = 0;
    std::atomic<int> ended = 0;
    auto services = *wired;
    // With fail_at 1 the first thread request throws; with 2 one thread starts and the second
    // throws.
    services.start_thread = [&](std::function<void()> body) {
      if (started + 1 >= fail_at)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      ++started;
      // ended is only incremented after the body returns, so ended equal to started shows each
      // started worker finished.
      return std::thread([&ended, body = std::move(body)] {
        body();
        ++ended;
      });
    };
    h.watcher.wire_services(std::make_shared<const WatcherServices>(services));

    const auto other = h.sandbox / "Other" / "WoWCombatLog-other.txt";
    write_log(other, {f::header(false), f::marker_placed(1)});
    const auto result = start_log_watcher(h.watcher, other);
    ASSERT_FALSE(result);
    // The message joins a fixed prefix with the system_error's own text.
    EXPECT_EQ(result.error().message(),
              "Failed to start the log workers: Resource temporarily unavailable");
    // The worker that had started has ended.
    EXPECT_EQ(started, fail_at - 1);
    EXPECT_EQ(ended, started);
    EXPECT_FALSE(h.watcher.is_watching);
    EXPECT_EQ(h.watcher.change_watcher, nullptr);
    EXPECT_EQ(h.watcher.creation_watcher, nullptr);
    EXPECT_FALSE(h.watcher.line_worker.joinable());
    EXPECT_FALSE(h.watcher.file_switch_worker.joinable());
    EXPECT_EQ(h.watcher.inactivity_check_running, nullptr);
    EXPECT_EQ(h.clock.sleeper_count(), 0u);
    // What the stop left stands: the path, the position, the header and the markers.
    EXPECT_EQ(*h.watcher.current_path->lock(), h.log_path);
    EXPECT_EQ(h.watcher.log_path, h.log_path);
    EXPECT_EQ(h.position(), 0u);
    EXPECT_FALSE(*h.watcher.advanced_logging->lock());
    EXPECT_THAT(header_lines(h.watcher.raid_buffer), IsEmpty());
    EXPECT_THAT(h.watcher.world_markers->snapshot(), IsEmpty());
    EXPECT_THAT(h.activity(), IsEmpty());

    // Once threads can be made again, the same start succeeds.
    h.watcher.wire_services(wired);
    ASSERT_TRUE(start_log_watcher(h.watcher, other));
    // The append is binary so the CR LF is counted exactly; the position reaching the new size
    // shows a line worker now reads the other file.
    std::ofstream(other, std::ios::binary | std::ios::app) << f::key_start() << "\r\n";
    EXPECT_TRUE(testing::wait_for([&] { return h.position() == fs::file_size(other); }));
  }
}

}  // namespace
}  // namespace quillmar::watcher
