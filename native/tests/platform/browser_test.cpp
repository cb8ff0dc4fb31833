#include "platform/browser.h"

#include <csignal>
#include <cstdlib>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testing/sandbox.h"
#include "testing/wait_for.h"

namespace quillmar::platform {
namespace {

// Puts a stand-in `xdg-open` first on PATH: it records its arguments, one a line.
class BrowserTest : public ::testing::Test {
 protected:
  void install(int exit_code) {
    const auto script =
        sandbox.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"" +
                                          (sandbox.path() / "args").string() + "\"\nexit " +
                                          std::to_string(exit_code) + "\n");
    ::chmod(script.c_str(), 0755);
    ::setenv("PATH", (sandbox.path() / "bin").c_str(), 1);
  }

  testing::Sandbox sandbox;
};

TEST_F(BrowserTest, TheUrlIsOneArgumentAndNoShellReadsIt) {
  install(0);
  // A shell would run the substitution. It uses a builtin and a full path, as PATH holds
  // only the stand-in and the working folder is not the sandbox.
  const auto probe = sandbox.path() / "pwned";
  const std::string url = "https://quillmar.app/x?a=1&b=$(echo>" + probe.string() + ");c 'd'";
  ASSERT_TRUE(open_in_browser(url));
  EXPECT_EQ(sandbox.read("args"), "1\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(probe));
}

// Without a desktop, xdg-open runs the browser in the foreground for its whole life:
// opening returns once it has started, not when the browser is closed.
TEST_F(BrowserTest, AnOpenerThatKeepsRunningIsNotWaitedFor) {
  const auto script =
      sandbox.write("bin/xdg-open", "#!/bin/sh\necho $$ > \"" + (sandbox.path() / "pid").string() +
                                        "\"\nexec sleep 300\n");
  ::chmod(script.c_str(), 0755);
  ::setenv("PATH", ((sandbox.path() / "bin").string() + ":/usr/bin:/bin").c_str(), 1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(open_in_browser("https://quillmar.app", std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ASSERT_TRUE(testing::wait_for([&] { return !sandbox.read("pid").empty(); }));
  ::kill(std::stoi(sandbox.read("pid")), SIGTERM);
}

TEST_F(BrowserTest, FailuresToOpen) {
  install(3);
  auto failed = open_in_browser("https://quillmar.app");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "xdg-open exited with status 3");

  ::setenv("PATH", (sandbox.path() / "empty").c_str(), 1);
  failed = open_in_browser("https://quillmar.app");
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message().starts_with("failed to start xdg-open: "));
}

}  // namespace
}  // namespace quillmar::platform
