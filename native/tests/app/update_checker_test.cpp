/*
 * Tests run_update_checker, the background loop that waits ten seconds, then checks a local test
 * server's manifest every hour. It skips a pass while the game appears in a fake process table and
 * stops for good once an update is found. The fixture spawns the loop as a runtime task on a fake
 * clock. advance returns only after the loop has slept again or ended, so each assertion sees a
 * completed pass. A minisign test signer supplies the trusted key, and the server's manifest
 * defaults to the current version, 1.5.4.
 */
#include "app/update_checker.h"

#include <atomic>

#include <gtest/gtest.h>

#include "testing/app_harness.h"
#include "testing/fake_proc.h"
#include "testing/log_capture.h"
#include "testing/minisign_signer.h"
#include "testing/sandbox.h"
#include "testing/update_server.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using namespace std::chrono_literals;
using ::quillmar::testing::AppHarness;
using ::quillmar::testing::FakeProc;
using ::quillmar::testing::LogCapture;
using ::quillmar::testing::manifest_json;
using ::quillmar::testing::MinisignSigner;
using ::quillmar::testing::Sandbox;
using ::quillmar::testing::UpdateServer;

constexpr const char* kManifest = "/desktop/latest.json";

struct UpdateCheckerTest : ::testing::Test {
  MinisignSigner signer;
  UpdateServer server;
  FakeProc proc;
  Sandbox temp;
  LogCapture logs;
  // The monitor scans the fake process root, which tests change with proc.add and proc.remove
  // between passes. It is shared and guarded because the checker task reads it on its own thread.
  support::Shared<ProcessMonitor> monitor =
      support::make_shared_guarded<ProcessMonitor>(proc.root());
  // ended is written by the checker task's thread and read by the test thread, hence atomic.
  std::atomic<bool> ended = false;
  // Last, so that its runtime stops before the rest goes.
  std::unique_ptr<AppHarness> harness;

  void SetUp() override {
    proc.add(1, "systemd", "/sbin/init");
    // Offering the version that is already current means a pass finds no update unless a test
    // installs another manifest.
    server.set_manifest(manifest_json("1.5.4", std::nullopt, server.package_url(), "sig"));
  }

  // Starts the checker and waits for its first sleep.
  void start(std::string pubkey = std::string()) {
    // The harness is built here rather than in SetUp, so tests can set the manifest and process
    // table first. An empty pubkey selects the signer's key.
    harness = std::make_unique<AppHarness>(
        Addresses{.update_endpoint = server.manifest_url(),
                  .updater_pubkey = pubkey.empty() ? signer.public_key_base64() : pubkey,
                  .update_packages_over_http = true},
        temp.path());
    harness->runtime.spawn("update_checker", [this](std::stop_token stop) {
      run_update_checker(harness->shell, monitor, harness->services, stop);
      ended = true;
    });
    // The one sleeper is the initial ten-second wait. An ASSERT failure here only leaves this
    // helper, not the calling test.
    ASSERT_TRUE(harness->clock.wait_for_sleepers(1));
  }

  // Moves the clock on; returns once the checker has made its pass and sleeps again
  // (or has ended).
  void advance(support::Millis by) {
    harness->clock.advance(by);
    ASSERT_TRUE(testing::wait_for([&] { return ended || harness->clock.sleeper_count() == 1; }));
  }

  bool info(const std::string& message) {
    return logs.contains(spdlog::level::info, "quillmar_lib", message);
  }
  // Counts exact message matches over every record regardless of level or target, whereas info
  // also requires the info level and the library target.
  std::size_t count(const std::string& message) {
    std::size_t n = 0;
    for (const auto& record : logs.records())
      n += record.message == message ? 1 : 0;
    return n;
  }
};

TEST_F(UpdateCheckerTest, ChecksTenSecondsAfterStartThenHourly) {
  start();
  EXPECT_TRUE(info("Update checker starting, will check in 10 seconds..."));
  // 9999 ms is one short of the ten-second delay, so no request yet. The next 1 ms reaches it and
  // produces exactly one request.
  advance(9999ms);
  EXPECT_EQ(server.requests(kManifest), 0u);
  advance(1ms);
  EXPECT_EQ(server.requests(kManifest), 1u);
  for (const char* line :
       {"Checking for updates (periodic)...", "Updater obtained, checking for updates...",
        "No updates available (current version is latest)", "Next update check in 1 hour"}) {
    EXPECT_TRUE(info(line)) << line;
  }

  // The hourly sleep counts from the end of the first pass: 1 h minus 1 ms brings no request, and
  // 1 ms more brings the second.
  advance(1h - 1ms);
  EXPECT_EQ(server.requests(kManifest), 1u);
  advance(1ms);
  EXPECT_EQ(server.requests(kManifest), 2u);
  EXPECT_EQ(count("Next update check in 1 hour"), 2u);
  EXPECT_TRUE(harness->shell->calls().empty());
  EXPECT_FALSE(ended);
}

TEST_F(UpdateCheckerTest, StaysQuietWhileTheGameRuns) {
  // A pid 77 process whose command line is the game's executable path makes each pass skip its
  // check.
  proc.add(77, "wine64-preload", R"(C:\World of Warcraft\_retail_\Wow.exe)");
  start();
  advance(10s);
  advance(1h);
  EXPECT_EQ(server.requests(kManifest), 0u);
  // Both the first pass and the hourly one log the skip, and neither logs the next-check line, yet
  // the loop keeps sleeping an hour.
  EXPECT_EQ(count("WoW is running, skipping update check to avoid interruption"), 2u);
  EXPECT_EQ(count("Next update check in 1 hour"), 0u);

  // Once the process is gone, the next hourly pass requests the manifest again.
  proc.remove(77);
  advance(1h);
  EXPECT_EQ(server.requests(kManifest), 1u);
}

TEST_F(UpdateCheckerTest, AFoundUpdateOpensTheWindowAndEndsTheChecks) {
  // 1.6.0 is newer than 1.5.4, so the pass emits update-available with the notes as body, then
  // creates the update window.
  server.set_manifest(manifest_json("1.6.0", "Faster uploads", server.package_url(), "sig"));
  start();
  advance(10s);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(info("Update available: 1.5.4 -> 1.6.0"));
  EXPECT_EQ(
      harness->shell->calls(),
      (std::vector<std::string>{
          R"(emit update-available {"body":"Faster uploads","currentVersion":"1.5.4","newVersion":"1.6.0"})",
          "create_window update"}));
  const auto window = harness->shell->window("update");
  ASSERT_TRUE(window);
  EXPECT_EQ(window->options.url, "update.html");
  // No sleeper is left: after an update is found the loop returns instead of scheduling another
  // check.
  EXPECT_EQ(harness->clock.sleeper_count(), 0u);
  EXPECT_EQ(count("Next update check in 1 hour"), 0u);
}

TEST_F(UpdateCheckerTest, AnOpenUpdateWindowIsShownAndFocused) {
  server.set_manifest(manifest_json("1.6.0", std::nullopt, server.package_url(), "sig"));
  start();
  // An update window that is already open is shown and focused, not created. The emit failure does
  // not prevent that; calls[0] is the failed emit.
  harness->shell->add_window("update", false);
  harness->shell->fail("emit", "no page listens");
  advance(10s);
  ASSERT_TRUE(ended);
  const auto calls = harness->shell->calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1], "show_window update");
  EXPECT_EQ(calls[2], "focus_window update");
}

TEST_F(UpdateCheckerTest, FailuresAreLoggedAndRetriedAnHourLater) {
  // A 503 manifest is logged as an error and the loop still schedules the next check. The later
  // good manifest with 1.6.0 then ends the loop after two requests.
  server.set_manifest("down for maintenance", 503);
  start();
  advance(10s);
  EXPECT_TRUE(logs.contains(spdlog::level::err, "quillmar_lib",
                            "Failed to check for updates: Manifest request failed with status: "
                            "503 Service Unavailable"));
  EXPECT_TRUE(info("Next update check in 1 hour"));

  server.set_manifest(manifest_json("1.6.0", std::nullopt, server.package_url(), "sig"));
  advance(1h);
  EXPECT_TRUE(ended);
  EXPECT_EQ(server.requests(kManifest), 2u);
}

TEST_F(UpdateCheckerTest, AnUnusableUpdaterIsLoggedAndRetried) {
  // An unusable key fails while getting the updater, before any request. The loop retries hourly,
  // so the server is never asked.
  start("bm90IGEga2V5");  // "not a key"
  advance(10s);
  EXPECT_TRUE(logs.contains(
      spdlog::level::err, "quillmar_lib",
      "Failed to get updater: invalid minisign public key: expected an untrusted comment line "
      "and a key line"));
  EXPECT_FALSE(info("Updater obtained, checking for updates..."));
  EXPECT_TRUE(info("Next update check in 1 hour"));
  advance(1h);
  EXPECT_EQ(count("Next update check in 1 hour"), 2u);
  EXPECT_EQ(server.requests(kManifest), 0u);
}

}  // namespace
}  // namespace quillmar::app
