/*
 * Tests the program's start-up. run builds the context and runs a recording host whose setup
 * builds the tray, while app_setup wires the state from build_app_state to the runtime, a manual
 * clock, the private temporary folder and the shell. Tests assemble Services from a ManualClock, a
 * Runtime and a PrivateTempDir, call run or app_setup, and often shut the runtime down before
 * reading state its tasks write. The death tests run start-up in a child process to check the exit
 * code 101 and what logging prints.
 */
#include "app/startup.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/tray.h"
#include "app/watcher_wiring.h"
#include "config/build_config.h"
#include "platform/private_temp_dir.h"
#include "platform/token_protection.h"
#include "testing/environment.h"
#include "testing/log_capture.h"
#include "testing/recording_shell.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using ::quillmar::testing::RecordingHost;
using ::quillmar::testing::RecordingShell;
using ::quillmar::testing::wait_for;

// Settings and start with the session go below `box`, never to the user's own.
struct RunFixture {
  // Root of the app-data and autostart folders used by start().
  testing::Sandbox box;
  support::ManualClock clock;
  support::Runtime runtime;
  std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
  RecordingHost host{shell};
  // Set by the build_context callback, so a test can see that run called it.
  bool context_built = false;
  // When false, the shell's app-data lookup fails instead of pointing into the sandbox.
  bool with_app_data_folder = true;

  // The context built is an empty pointer, and the machine id file does not exist. init_logging is
  // off unless a test asks for it.
  void start(bool init_logging = false) {
    if (with_app_data_folder) {
      shell->set_app_data_dir(box / "data");
    } else {
      shell->set_app_data_dir(support::fail("no home folder"));
    }
    run(RunOptions{.host = host,
                   .build_context =
                       [this] {
                         context_built = true;
                         return std::shared_ptr<const shell::AppContext>();
                       },
                   .clock = clock,
                   .runtime = runtime,
                   .addresses = {},
                   .machine_id_file = "/nonexistent/machine-id",
                   .autostart = testing::sandbox_autostart(box / "config"),
                   .init_logging = init_logging});
  }
};

TEST(StartupTest, RunBuildsTheContextThenRunsTheHostWhoseSetupBuildsTheTray) {
  RunFixture f;
  // Without an app-data folder, settings and the sign-in restore fail, but setup itself must not.
  f.with_app_data_folder = false;
  f.start();
  EXPECT_TRUE(f.context_built);
  ASSERT_TRUE(f.host.ran());
  ASSERT_TRUE(f.host.setup_result());

  // The settings task asks for the app-data folder from its own thread, at any point.
  auto calls = f.shell->calls();
  // The settings task calls app_data_dir from its own thread, so these calls can fall anywhere in
  // the order and are removed before comparing.
  std::erase(calls, "app_data_dir");
  ASSERT_GE(calls.size(), 2u);
  // The tray icon is the first call setup makes.
  EXPECT_EQ(calls.front(), "create_tray_icon main");
  EXPECT_NE(std::find(calls.begin(), calls.end(), "on_window_event overlay"), calls.end());

  const auto tray = f.shell->tray_icon("main");
  ASSERT_TRUE(tray);
  EXPECT_EQ(tray->tooltip, "Quillmar Desktop");
  EXPECT_EQ(tray->title, "Quillmar");
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->menu, build_tray_menu(false));
  // The overlay stays hidden: the restore of the sign-in fails without an
  // application-data folder, and only the restore, the game or the tray show it.
  EXPECT_FALSE(f.shell->window("overlay")->visible);
}

// A first start writes the default settings file and an autostart entry whose Exec line is the
// quoted path of the running test program.
TEST(StartupTest, AFreshStartCreatesTheSettingsFileAndStartsWithTheSession) {
  RunFixture f;
  f.start();
  std::ifstream golden(std::filesystem::path(QUILLMAR_GOLDEN_DIR) / "settings_defaults.json",
                       std::ios::binary);
  EXPECT_EQ(f.box.read("data/quillmar-settings.json"),
            std::string(std::istreambuf_iterator<char>(golden), {}));
  EXPECT_NE(f.box.read("config/autostart/Quillmar.desktop")
                .find("\nExec=\"" + testing::kTestProgram.string() + "\"\n"),
            std::string::npos);
}

TEST(StartupTest, TheWatcherReceivesItsHandles) {
  // Declared first so it is destroyed last, after the runtime's tasks have stopped using its
  // files.
  testing::Sandbox box;  // outlives the runtime's tasks
  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  shell->set_app_data_dir(box / "data");
  shell->add_window("overlay", false);
  auto state = build_app_state("id", {});
  Services services{runtime, clock, {}, platform::PrivateTempDir()};
  // Setup hands the shell to the log watcher.
  ASSERT_TRUE(app_setup(shell, state, services));
  // Shutting down first lets no task hold or change the watcher while it is read.
  runtime.shutdown();
  auto watcher = state->log_watcher->lock();
  EXPECT_EQ(watcher->app_handle, shell);
}

TEST(StartupTest, TheWatcherIsWiredToTheClockTheTemporaryFolderAndNotifications) {
  testing::LogCapture logs;
  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  auto state = build_app_state("id", {});
  // Only the folder object's address is compared, so its location is never used.
  Services services{runtime, clock, {}, platform::PrivateTempDir("/nowhere")};
  // Advancing before the wiring shows that last_activity takes the clock's time at wiring, here 7
  // s.
  clock.advance(std::chrono::seconds(7));
  wire_watcher_services(*state->log_watcher->lock(), services);

  auto watcher = state->log_watcher->lock();
  ASSERT_TRUE(watcher->services);
  EXPECT_EQ(&watcher->services->clock, &clock);
  EXPECT_EQ(&watcher->services->temp_dir, &services.temp_dir);
  // The watcher's life counts from here for its last activity.
  EXPECT_EQ(*watcher->last_activity->lock(), std::chrono::seconds(7));
  // The wired notification function forwards title and body to the shell.
  watcher->services->show_notification(*shell, "Key Complete!", "The Stonevault +10 timed!");
  EXPECT_THAT(shell->notifications(), ::testing::ElementsAre(std::pair<std::string, std::string>(
                                          "Key Complete!", "The Stonevault +10 timed!")));
  // A failure is only logged, as every notification of the program.
  shell->fail("show_notification", "no notification service");
  watcher->services->show_notification(*shell, "Upload Failed", "x");
  EXPECT_TRUE(logs.any_contains("Failed to show notification: no notification service"));
}

TEST(StartupTest, SetupStartsTheProcessMonitorAndTheUpdateChecker) {
  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  // The state is built with the manual clock, so its background loops sleep on it.
  auto state = build_app_state("id", {}, {.clock = &clock});
  Services services{runtime, clock, {}, platform::PrivateTempDir()};
  ASSERT_TRUE(app_setup(shell, state, services));
  const auto monitoring = state->process_monitor->lock()->monitoring;
  // wait_for polls until the monitor's task has set monitoring.
  EXPECT_TRUE(wait_for([&] { return *monitoring->lock(); }));
  // The monitor waits for its next pass, the checker for its first check, the token
  // refresh for its first 1800 s.
  EXPECT_TRUE(clock.wait_for_sleepers(3));
  runtime.shutdown();
}

TEST(StartupTest, SetupRestoresTheSignInAndSchedulesTheTokenRefresh) {
  support::ManualClock clock;
  support::Runtime runtime;
  testing::Sandbox sandbox;
  auto shell = std::make_shared<RecordingShell>();
  shell->add_window("overlay", false);
  shell->set_app_data_dir(sandbox.path() / "app");
  auto state = build_app_state(
      "id", {},
      {.clock = &clock, .protection = std::make_shared<platform::TokenProtection>(nullptr)});
  Services services{runtime, clock, {}, platform::PrivateTempDir()};
  ASSERT_TRUE(app_setup(shell, state, services));
  // The restore shows the overlay at every start, signed in or not.
  EXPECT_TRUE(wait_for([&] { return shell->window("overlay")->visible; }));
  // The restore creates the app-data folder.
  EXPECT_TRUE(std::filesystem::is_directory(sandbox.path() / "app"));
  // The periodic refresh waits for its first 1800 s.
  EXPECT_TRUE(clock.wait_for_sleepers(1));
  runtime.shutdown();
  // After setup the auth manager holds the same shell pointer.
  EXPECT_EQ(state->auth_manager->lock()->app, shell);
}

// The tray's Quit (and every other clean exit) removes the private temporary folder.
TEST(StartupTest, AQuitRemovesThePrivateTemporaryFolder) {
  testing::Sandbox box;
  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  shell->set_app_data_dir(box / "data");
  auto state = build_app_state(
      "id", {},
      {.clock = &clock, .protection = std::make_shared<platform::TokenProtection>(nullptr)});
  // TMPDIR points into the sandbox, so the private folder is created there.
  Services services{runtime,
                    clock,
                    {},
                    platform::PrivateTempDir(testing::env_of({{"TMPDIR", box.path().string()}}))};
  const auto temp = services.temp_dir.get();
  ASSERT_TRUE(temp);
  // A file inside the folder means removing it must also remove its contents.
  box.write(std::filesystem::relative(*temp / "buffer.txt", box.path()).string(), "lines");
  ASSERT_TRUE(app_setup(shell, state, services));
  runtime.shutdown();
  TrayContext context{shell, state, services};
  // The quit item ends the program; here the exit surfaces as ExitCalled instead of ending the
  // test process.
  EXPECT_THROW(on_tray_menu_event(context, shell::TrayMenuEvent{"quit"}), testing::ExitCalled);
  EXPECT_FALSE(std::filesystem::exists(*temp));
}

// A run that was killed (or crashed) leaves its session copies behind; a start removes
// its folder, but never the folder of a run that still lives, nor a look-alike.
TEST(StartupTest, AStartRemovesTheTemporaryFolderOfAKilledRun) {
  testing::Sandbox box;
  const auto env = testing::env_of({{"TMPDIR", box.path().string()}});
  std::filesystem::path killed;
  {
    // A folder created by an earlier run whose object goes out of scope at the end of this block.
    platform::PrivateTempDir earlier(env);
    killed = earlier.get().value();
    box.write(std::filesystem::relative(killed / "quillmar_raid_20250101_200000.log", box.path())
                  .string(),
              "lines");
    // Gone without its clean-up, as a killed process.
  }
  // A second folder that stays alive, standing for a run that is still going.
  platform::PrivateTempDir living(env);
  const auto living_folder = living.get().value();
  // A plain file with a similar name that the clean-up must leave alone.
  box.write("quillmar-AbC123", "not a folder of ours");

  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  shell->set_app_data_dir(box / "data");
  auto state = build_app_state(
      "id", {},
      {.clock = &clock, .protection = std::make_shared<platform::TokenProtection>(nullptr)});
  Services services{runtime, clock, {}, platform::PrivateTempDir(env)};
  ASSERT_TRUE(app_setup(shell, state, services));
  // The clean-up runs as a task, so the test waits for the folder to disappear.
  EXPECT_TRUE(wait_for([&] { return !std::filesystem::exists(killed); }));
  runtime.shutdown();
  EXPECT_TRUE(std::filesystem::is_directory(living_folder));
  EXPECT_EQ(box.read("quillmar-AbC123"), "not a folder of ours");
  // The living folder is removed explicitly once the checks are done.
  living.remove();
}

TEST(StartupTest, TheProductUsesTheAddressesItWasBuiltWith) {
  const auto addresses = product_addresses();
  EXPECT_EQ(addresses.api_base_url, config::kApiBaseUrl);
  EXPECT_EQ(addresses.web_base_url, config::kWebBaseUrl);
  EXPECT_EQ(addresses.update_endpoint, config::kUpdateEndpoint);
  EXPECT_EQ(addresses.updater_pubkey, config::kUpdaterPubkey);
  // The built-in addresses never fetch update packages over plain HTTP.
  EXPECT_FALSE(addresses.update_packages_over_http);
  RecordingHost host{std::make_shared<RecordingShell>()};
  support::ManualClock clock;
  support::Runtime runtime;
  // Options that leave addresses out get the built-in product addresses.
  const RunOptions options{.host = host, .clock = clock, .runtime = runtime};
  EXPECT_EQ(options.addresses.update_endpoint, config::kUpdateEndpoint);
}

TEST(StartupTest, StateStartsAsStartUpDescribes) {
  auto state = build_app_state("device-1", {.api_base_url = "http://api"});
  {
    auto auth = state->auth_manager->lock();
    EXPECT_EQ(auth->app, nullptr);
    auto record = auth->state->lock();
    EXPECT_FALSE(record->is_authenticated);
    EXPECT_EQ(record->device_id, "device-1");
    EXPECT_FALSE(record->access_token);
  }
  {
    auto api = state->api_client->lock();
    EXPECT_EQ(api->auth, state->auth_manager);
    EXPECT_FALSE(*api->token->lock());
    // The API client uses a 30 s request timeout and a 10 s connect timeout.
    EXPECT_EQ(api->http.config().timeout, std::chrono::seconds(30));
    EXPECT_EQ(api->http.config().connect_timeout, std::chrono::seconds(10));
    EXPECT_EQ(api->http.config().user_agent, "Quillmar-Desktop/1.5.4");
  }
  {
    auto uploader = state->file_uploader->lock();
    EXPECT_EQ(uploader->http.config().timeout, std::chrono::seconds(300));
    // The uploader has a 300 s timeout and no separate connect timeout.
    EXPECT_FALSE(uploader->http.config().connect_timeout);
    EXPECT_TRUE(uploader->uploads->lock()->records().empty());
  }
  {
    auto monitor = state->process_monitor->lock();
    // Filled once at creation: this test process is in it.
    EXPECT_FALSE(monitor->process_table->lock()->processes().empty());
    EXPECT_FALSE(*monitor->running->lock());
    EXPECT_FALSE(*monitor->monitoring->lock());
  }
  EXPECT_EQ(state->watcher_status, nullptr);  // built later in run, after the wiring task
  EXPECT_EQ(state->settings->lock()->settings, model::AppSettings{});
  // No settings path is known until the settings task has run.
  EXPECT_FALSE(state->settings->lock()->path);
}

// No overlay window exists, so no window-event handler is registered, and setup still succeeds.
TEST(StartupTest, MissingOverlayLeavesNoHandlerAndSetupSucceeds) {
  testing::Sandbox box;  // outlives the runtime's tasks
  support::ManualClock clock;
  support::Runtime runtime;
  auto shell = std::make_shared<RecordingShell>();
  shell->set_app_data_dir(box / "data");
  auto state = build_app_state("id", {});
  Services services{runtime, clock, {}, platform::PrivateTempDir()};
  EXPECT_TRUE(app_setup(shell, state, services));
  for (const auto& call : shell->calls())
    EXPECT_NE(call, "on_window_event overlay");
}

TEST(StartupTest, SetupFailsWithoutAnIconOrWhenTheTrayCannotBeBuilt) {
  support::ManualClock clock;
  support::Runtime runtime;
  auto state = build_app_state("id", {});
  Services services{runtime, clock, {}, platform::PrivateTempDir()};

  // Without a default window icon, setup returns an error.
  auto no_icon = std::make_shared<RecordingShell>();
  no_icon->set_default_icon(std::nullopt);
  EXPECT_FALSE(app_setup(no_icon, state, services));

  auto broken_tray = std::make_shared<RecordingShell>();
  broken_tray->fail("create_tray_icon", "no tray here");
  // A tray failure's message is passed back unchanged in the error.
  auto result = app_setup(broken_tray, state, services);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "no tray here");
}

TEST(StartupDeathTest, AFailedSetupIsFatal) {
  // The threadsafe style re-runs the test binary for the child, so the runtime's threads start in
  // a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ChildTempFolder temp;
  // A failed setup ends the child with exit code 101, and its output contains the setup error.
  EXPECT_EXIT(
      {
        RunFixture f;
        f.shell->set_default_icon(std::nullopt);
        f.start();
      },
      ::testing::ExitedWithCode(101), "no default window icon");
}

TEST(StartupDeathTest, AContextThatThrowsEndsTheProcessWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ChildTempFolder temp;
  // An exception from build_context ends the process with 101 and a message about creation.
  EXPECT_EXIT(
      {
        RunFixture f;
        run(RunOptions{.host = f.host,
                       .build_context = []() -> std::shared_ptr<const shell::AppContext> {
                         throw std::runtime_error("bad pattern");
                       },
                       .clock = f.clock,
                       .runtime = f.runtime,
                       .addresses = {},
                       .init_logging = false});
      },
      ::testing::ExitedWithCode(101), "panicked during creation");
}

// The logging variable is read once at start; the start line needs information level.
TEST(StartupDeathTest, StartLineOnlyWithTheLoggingVariable) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ChildTempFolder temp;
  const auto start_with = [](const char* filter) {
    // A null filter removes the logging variable, so the default level applies.
    if (filter) {
      ::setenv("QUILLMAR_LOG", filter, 1);
    } else {
      ::unsetenv("QUILLMAR_LOG");
    }
    ::setenv("QUILLMAR_LOG_STYLE", "never", 1);
    RunFixture f;
    f.start(/*init_logging=*/true);
    // _Exit skips the stdio flush, so stderr is flushed by hand for the parent to match its
    // output.
    std::fflush(stderr);
    std::_Exit(0);
  };
  // With no filter, the start line is not printed.
  EXPECT_EXIT(start_with(nullptr), ::testing::ExitedWithCode(0),
              ::testing::Not(::testing::HasSubstr("Starting Quillmar Desktop")));
  // An info filter prints the start line with its level and the lib target.
  EXPECT_EXIT(start_with("info"), ::testing::ExitedWithCode(0),
              ::testing::HasSubstr("INFO  quillmar_lib] Starting Quillmar Desktop v1.5.4"));
  // A filter that enables only the auth module does not enable the lib target's start line.
  EXPECT_EXIT(start_with("quillmar_lib::auth=info"), ::testing::ExitedWithCode(0),
              ::testing::Not(::testing::HasSubstr("Starting Quillmar Desktop")));
}

}  // namespace
}  // namespace quillmar::app
