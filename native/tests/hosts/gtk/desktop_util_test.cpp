/*
 * Tests two helpers of the GTK host: relaunch_target, which picks the path to start again from the
 * executable link and an existence check, and post_to_main_loop, whose work runs on the default
 * GLib main context.
 */
#include <stdexcept>

#include <gtest/gtest.h>

#include "hosts/gtk/desktop.h"
#include "hosts/gtk/glib_util.h"
#include "testing/log_capture.h"

namespace quillmar::hosts::gtk {
namespace {

TEST(RelaunchTest, StartsTheProgramsPathAlsoAfterAnUpdateReplacedIt) {
  const auto only = [](const std::string& existing) {
    return [existing](const std::string& path) { return path == existing; };
  };
  struct Case {
    std::string link;
    std::string existing;
    std::string target;
  };
  // Each case is the link as read, the one path the check admits, and the expected target;
  // "(deleted)" with the plain path present gives the plain path, so the suffix is dropped.
  const Case cases[] = {
      {"/opt/quillmar/quillmar", "/opt/quillmar/quillmar", "/opt/quillmar/quillmar"},
      {"/opt/quillmar/quillmar (deleted)", "/opt/quillmar/quillmar", "/opt/quillmar/quillmar"},
      // Removed without a replacement: the running image is all there is.
      {"/opt/quillmar/quillmar (deleted)", "", "/proc/self/exe"},
      {"", "", "/proc/self/exe"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(relaunch_target(c.link, only(c.existing)), c.target) << c.link;
}

TEST(MainLoopTest, PostedWorkThatThrowsIsLoggedAndTheLoopGoesOn) {
  testing::LogCapture logs;
  bool after = false;
  post_to_main_loop([] { throw std::runtime_error("boom"); });
  post_to_main_loop([&] { after = true; });
  // Nonblocking iterations, at most 100, so a loop that stopped after the throw fails the
  // expectation instead of hanging.
  for (int i = 0; i < 100 && !after; ++i)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(after);
  EXPECT_TRUE(logs.any_contains("Main-thread work failed: boom")) << logs.dump();
}

}  // namespace
}  // namespace quillmar::hosts::gtk
