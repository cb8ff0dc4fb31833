#include "app/process_monitor.h"

#include <gtest/gtest.h>

#include "shell/core.h"
#include "support/logging.h"
#include "testing/fake_platform.h"
#include "testing/fake_proc.h"
#include "testing/log_capture.h"
#include "testing/recording_shell.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using ::quillmar::testing::FakeProc;
using ::quillmar::testing::LogCapture;
using ::quillmar::testing::RecordingShell;
namespace targets = support::targets;

TEST(ScanForWowProcessTest, MatchesTheTenNamesWithAsciiCaseFoldingOnly) {
  const std::pair<std::string, bool> names[] = {
      {"Wow.exe", true},
      {"WOW.EXE", true},
      {"wowclassic", true},
      {"WowClassic.exe", true},
      {"wow-64.EXE", true},
      {"Wow-64", true},
      {"Wow", true},
      {"WowT.exe", true},
      {"wowb.exe", true},
      {"WOWT", true},
      {"WowB", true},
      {"Wow.exe.bak", false},
      {" Wow.exe", false},
      {"Wow.exe ", false},
      {"World of Warcraft.exe", false},
      {"Wow.ex", false},
      {"WowClassicT.exe", false},
      {"", false},
      // Only A-Z fold: the Kelvin sign and a dotted capital I are not ASCII letters.
      {"Wow.exe\xE2\x84\xAA", false},
      {"W\xC3\x96W.exe", false},
  };
  for (const auto& [name, expected] : names) {
    FakeProc proc;
    proc.add(100, "bash", "/bin/bash");
    proc.add(200, name);
    platform::ProcessTable table(proc.root());
    EXPECT_EQ(scan_for_wow_process(table), expected) << '"' << name << '"';
  }
}

TEST(ScanForWowProcessTest, FindsTheGameByItsWindowsPathAndLogsItsName) {
  LogCapture logs;
  FakeProc proc;
  proc.add(300, "wine64-preload", R"(C:\Program Files (x86)\World of Warcraft\_retail_\Wow.exe)");
  platform::ProcessTable table(proc.root());
  EXPECT_TRUE(scan_for_wow_process(table));
  EXPECT_TRUE(logs.contains(spdlog::level::debug, std::string(targets::kProcessMonitor),
                            "Found WoW process: Wow.exe"));
}

// A monitor over a fake /proc, a recording shell and the manual clock.
struct MonitorFixture : ::testing::Test {
  FakeProc proc;
  support::ManualClock clock;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  support::Runtime runtime;
  LogCapture logs;
  std::unique_ptr<ProcessMonitor> monitor;

  ~MonitorFixture() override { runtime.shutdown(); }

  // Starts the loop and waits until its first passes are done and it sleeps.
  void start() {
    monitor = std::make_unique<ProcessMonitor>(proc.root());
    monitor->start_monitoring(shell, runtime, clock);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  // The next pass, 5 s later; returns once the loop sleeps again.
  void next_pass() {
    clock.advance(5s);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
  }

  bool info(std::string_view target, const std::string& message) {
    return logs.contains(spdlog::level::info, std::string(target), message);
  }
};

TEST_F(MonitorFixture, FollowsTheGameAcrossStartsSecondClientsAndStops) {
  shell->add_window("overlay", false);
  proc.add(1, "systemd", "/sbin/init");
  start();
  EXPECT_TRUE(*monitor->monitoring->lock());
  EXPECT_TRUE(shell->events().empty());

  proc.add(500, "Wow.exe", R"(C:\WoW\_retail_\Wow.exe)");
  next_pass();
  EXPECT_EQ(shell->calls(),
            (std::vector<std::string>{"emit wow-started null", "show_window overlay",
                                      "focus_window overlay"}));
  EXPECT_TRUE(shell->window("overlay")->visible);
  EXPECT_TRUE(*monitor->running->lock());
  EXPECT_TRUE(info(targets::kProcessMonitor, "WoW process state changed: running=true"));
  EXPECT_TRUE(info(targets::kLib, "WoW started - emitting event"));

  // A second client, then the first one ending: still running, nothing sent.
  shell->clear_calls();
  proc.add(600, "WowClassic.exe");
  next_pass();
  proc.remove(500);
  next_pass();
  EXPECT_TRUE(shell->calls().empty());

  proc.remove(600);
  next_pass();
  EXPECT_EQ(shell->calls(),
            (std::vector<std::string>{"emit wow-stopped null", "hide_window overlay"}));
  EXPECT_FALSE(shell->window("overlay")->visible);
  EXPECT_FALSE(*monitor->running->lock());
  EXPECT_TRUE(info(targets::kProcessMonitor, "WoW process state changed: running=false"));
  EXPECT_TRUE(info(targets::kLib, "WoW stopped - hiding overlay"));
  EXPECT_EQ(shell->events().size(), 2u);
}

TEST_F(MonitorFixture, AGameRunningAtStartIsReportedByTheFirstPass) {
  shell->add_window("overlay", false);
  proc.add(42, "Wow.exe");
  start();
  EXPECT_EQ(shell->calls(),
            (std::vector<std::string>{"emit wow-started null", "show_window overlay",
                                      "focus_window overlay"}));
  next_pass();
  EXPECT_EQ(shell->events().size(), 1u);
}

TEST_F(MonitorFixture, PassesComeFiveSecondsApart) {
  start();
  proc.add(42, "Wow");
  for (const std::size_t events : {1u, 2u}) {
    clock.advance(4999ms);
    EXPECT_EQ(shell->events().size(), events - 1);
    clock.advance(1ms);
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    EXPECT_EQ(shell->events().size(), events);
    proc.remove(42);
  }
}

TEST_F(MonitorFixture, WithoutAnOverlayOnlyTheEventsAreSent) {
  proc.add(42, "Wow.exe");
  start();
  proc.remove(42);
  next_pass();
  EXPECT_EQ(shell->calls(),
            (std::vector<std::string>{"emit wow-started null", "emit wow-stopped null"}));
}

TEST_F(MonitorFixture, FailingShellOperationsDoNotStopTheLoop) {
  shell->add_window("overlay", false);
  shell->fail("emit", "no windows yet");
  shell->fail("show_window", "cannot show");
  proc.add(42, "Wow.exe");
  start();
  EXPECT_TRUE(*monitor->running->lock());
  proc.remove(42);
  next_pass();
  EXPECT_EQ(shell->events().size(), 1u);
  EXPECT_EQ(shell->events()[0].event, "wow-stopped");
}

// The overlay's show waits for the main thread; while it waits, the process table is
// free, so `is_wow_running` and the automatic start do not wait for a busy main loop.
TEST(MonitorPassTest, TheTableIsFreeWhileTheOverlayWaitsForTheMainThread) {
  FakeProc proc;
  support::ManualClock clock;
  support::Runtime runtime;
  testing::FakePlatform platform;
  const auto core = shell::Core::create(
      std::make_shared<const shell::AppContext>(shell::build_app_context(shell::AssetTable{})),
      platform, [](shell::CommandCall&) { return false; });
  shell::WindowConfig overlay;
  overlay.label = "overlay";
  overlay.url = "overlay.html";
  ASSERT_TRUE(core->create_window(overlay));
  proc.add(42, "Wow.exe");
  ProcessMonitor monitor(proc.root());
  monitor.start_monitoring(core->app(), runtime, clock);

  // The pass has seen the game and now waits for the main thread, which is not running.
  ASSERT_TRUE(testing::wait_for([&] { return *monitor.running->lock(); }));
  EXPECT_TRUE(monitor.process_table->try_lock());

  // Once the main thread runs, the pass ends with the overlay shown and focused.
  ASSERT_TRUE(testing::wait_for([&] {
    platform.run_posted();
    return clock.sleeper_count() == 1;
  }));
  const auto window = platform.window("overlay");
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->visible);
  EXPECT_TRUE(window->focused);
  runtime.shutdown();
}

TEST_F(MonitorFixture, TheUpdateCheckersScanSeesTheGame) {
  auto shared = support::make_shared_guarded<ProcessMonitor>(proc.root());
  EXPECT_FALSE(refresh_and_scan_for_wow(shared));
  proc.add(9, "WowB.exe");
  EXPECT_TRUE(refresh_and_scan_for_wow(shared));
  // The flags belong to the loop alone.
  EXPECT_FALSE(*shared->lock()->running->lock());
}

}  // namespace
}  // namespace quillmar::app
