// The windows' pages share one web process, and no page is kept for back-forward
// navigation.
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gtk_fixture.h"

namespace quillmar::hosts::gtk {
namespace {

// The live child processes of this one whose name is `name` (as /proc shows it, cut to
// 15 characters).
int children_named(const std::string& name) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    if (!std::getline(stat, text))
      continue;
    const auto open = text.find('(');
    const auto close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= text.size())
      continue;
    const std::string comm = text.substr(open + 1, close - open - 1);
    const char state = text[close + 2];
    const long parent = std::stol(text.substr(close + 4));
    if (parent == ::getpid() && comm == name && state != 'Z')
      ++count;
  }
  return count;
}

class WebProcessTest : public GtkFixture {};

TEST_F(WebProcessTest, EveryWindowSharesOneWebProcess) {
  start();
  for (const std::string label : {"settings", "upload"}) {
    shell::WindowConfig config;
    config.label = label;
    config.url = "probe.html";
    ASSERT_TRUE(core->create_window(config));
  }
  for (const std::string label : {"overlay", "settings", "upload"})
    ASSERT_TRUE(wait_for_probe(label)) << label;
  EXPECT_EQ(children_named("WebKitWebProces"), 1);
  // Each page keeps its own window's scripts.
  for (const std::string label : {"overlay", "settings", "upload"}) {
    auto seen = js(label, "return window.__quillmarTransport.label;");
    ASSERT_TRUE(seen) << seen.error().message();
    EXPECT_EQ(*seen, "\"" + label + "\"");
  }

  // The first window may go; the others keep their process, and a new one joins it.
  ASSERT_TRUE(core->request_close("overlay"));
  shell::WindowConfig config;
  config.label = "update";
  config.url = "probe.html";
  ASSERT_TRUE(core->create_window(config));
  ASSERT_TRUE(wait_for_probe("update"));
  EXPECT_EQ(children_named("WebKitWebProces"), 1);

  for (const std::string label : {"settings", "update"}) {
    WebKitSettings* settings = webkit_web_view_get_settings(platform->web_view(label));
    EXPECT_FALSE(webkit_settings_get_enable_page_cache(settings)) << label;
    EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings),
              WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER)
        << label;
  }
  EXPECT_EQ(webkit_web_context_get_cache_model(
                webkit_web_view_get_context(platform->web_view("settings"))),
            WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

}  // namespace
}  // namespace quillmar::hosts::gtk
