// quillmar-headless as a user would run it: its own process, its own environment.
#include <csignal>

#include <gtest/gtest.h>

#include "support/logging.h"
#include "testing/child_process.h"
#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::hosts::headless {
namespace {

using testing::ChildProcess;

// A user's home inside a sandbox: where the program would find the user's own folders.
struct UsersHome {
  testing::Sandbox box;
  const std::filesystem::path home = box / "home";
  const std::filesystem::path tmp = box / "tmp";
  const std::filesystem::path ready = box / "ready.json";

  UsersHome() {
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(tmp);
  }
  std::map<std::string, std::string> env() const {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", home.string()},
            {"TMPDIR", tmp.string()},
            // Nothing leaves the machine: the backend is a closed local port.
            {"QUILLMAR_API_BASE_URL", "http://127.0.0.1:9"},
            {"QUILLMAR_WEB_BASE_URL", "http://127.0.0.1:9"},
            {"QUILLMAR_UPDATE_ENDPOINT", "http://127.0.0.1:9/latest.json"},
            {"QUILLMAR_LOG", "info"},
            {"QUILLMAR_LOG_STYLE", "never"}};
  }
  std::vector<std::filesystem::path> files_in_home() const {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home))
      out.push_back(entry.path());
    return out;
  }
};

// Run by hand without any folder given, the test host writes nothing of the user's
// (no settings, no start with the session), says where it serves and where its ready
// file is, and a quit signal ends it as the tray's Quit does: exit code 0, its ready
// file and temporary folder gone.
TEST(HeadlessProgramTest, RunByHandItTouchesNothingOfTheUsersAndQuitsOnSignals) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    UsersHome user;
    ChildProcess program(QUILLMAR_HEADLESS_PROGRAM, {"--ready-file", user.ready.string()},
                         user.env());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(program.wait_for_output("Failed to initialize settings")) << program.output();
    ASSERT_TRUE(testing::wait_for([&] { return std::filesystem::exists(user.ready); }));
    EXPECT_TRUE(program.wait_for_output("INFO  quillmar_shell] Serving on http://127.0.0.1:"));
    EXPECT_TRUE(program.wait_for_output("INFO  quillmar_shell] Ready file written to " +
                                        support::log_quoted(user.ready.string())));

    program.signal(signo);
    EXPECT_EQ(program.wait(), 0) << program.output();
    EXPECT_NE(program.output().find("Received " +
                                    std::string(signo == SIGTERM  ? "SIGTERM"
                                                : signo == SIGINT ? "SIGINT"
                                                                  : "SIGHUP") +
                                    ", quitting"),
              std::string::npos)
        << program.output();
    EXPECT_FALSE(std::filesystem::exists(user.ready));
    EXPECT_TRUE(user.files_in_home().empty());
    EXPECT_TRUE(std::filesystem::is_empty(user.tmp));
  }
}

// Given its folders, it keeps the settings and start with the session there alone.
TEST(HeadlessProgramTest, StartWithTheSessionGoesOnlyToTheFolderItIsGiven) {
  UsersHome user;
  const auto data = user.box / "data";
  const auto config = user.box / "config";
  ChildProcess program(QUILLMAR_HEADLESS_PROGRAM,
                       {"--ready-file", user.ready.string(), "--data-dir", data.string(),
                        "--config-home", config.string()},
                       user.env());
  ASSERT_TRUE(program.wait_for_output("Autostart setting applied: true")) << program.output();
  EXPECT_TRUE(std::filesystem::exists(config / "autostart" / "Quillmar.desktop"));
  EXPECT_TRUE(std::filesystem::exists(data / "quillmar-settings.json"));
  EXPECT_TRUE(user.files_in_home().empty());
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait(), 0) << program.output();
}

// Two programs on one data folder would overwrite each other's settings: a second
// start on the folder of a running one ends at once with an error, and once the first
// has ended (even killed, its lock file left behind) the folder is free again.
TEST(HeadlessProgramTest, ADataFolderInUseIsRefusedUntilItsProgramHasEnded) {
  UsersHome user;
  const auto data = user.box / "data";
  const auto args = [&](const std::filesystem::path& ready) {
    return std::vector<std::string>{"--ready-file", ready.string(), "--data-dir", data.string()};
  };
  auto first =
      std::make_unique<ChildProcess>(QUILLMAR_HEADLESS_PROGRAM, args(user.ready), user.env());
  ASSERT_TRUE(testing::wait_for([&] { return std::filesystem::exists(user.ready); }))
      << first->output();

  const auto second_ready = user.box / "second-ready.json";
  ChildProcess second(QUILLMAR_HEADLESS_PROGRAM, args(second_ready), user.env());
  const auto refused = second.wait();
  ASSERT_TRUE(refused) << second.output();
  EXPECT_NE(*refused, 0);
  EXPECT_NE(second.output().find("the data folder " + data.string() +
                                 " is in use by another running Quillmar"),
            std::string::npos)
      << second.output();
  EXPECT_FALSE(std::filesystem::exists(second_ready));
  EXPECT_FALSE(first->wait(std::chrono::milliseconds(0))) << "the first runs on";

  first->signal(SIGKILL);
  ASSERT_TRUE(first->wait());
  first.reset();
  ChildProcess third(QUILLMAR_HEADLESS_PROGRAM, args(second_ready), user.env());
  ASSERT_TRUE(testing::wait_for([&] { return std::filesystem::exists(second_ready); }))
      << third.output();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait(), 0) << third.output();
}

}  // namespace
}  // namespace quillmar::hosts::headless
