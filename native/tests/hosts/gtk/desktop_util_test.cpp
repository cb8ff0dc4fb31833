#include <gtest/gtest.h>

#include "hosts/gtk/desktop.h"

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

}  // namespace
}  // namespace quillmar::hosts::gtk
