#include <gtest/gtest.h>

#include "hosts/headless/headless_platform.h"
#include "hosts/headless/http_server.h"

namespace quillmar::hosts::headless {
namespace {

TEST(InjectPageScriptTest, PutsThePageObjectFirstInTheHead) {
  const std::string tag = R"(<script src="/__quillmar/page.js" data-window="overlay"></script>)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<!DOCTYPE html><html><head><title>x</title></head></html>",
       "<!DOCTYPE html><html><head>" + tag + "<title>x</title></head></html>"},
      {"<HTML><HEAD lang=\"en\">\n<meta></HEAD>",
       "<HTML><HEAD lang=\"en\">" + tag + "\n<meta></HEAD>"},
      {"<html><header></header><head></head>", "<html><header></header><head>" + tag + "</head>"},
      {"<!doctype html><body>no head</body>", "<!doctype html>" + tag + "<body>no head</body>"},
      {"<p>bare</p>", tag + "<p>bare</p>"},
  };
  for (const auto& [markup, expected] : cases)
    EXPECT_EQ(inject_page_script(markup, "overlay"), expected) << markup;
  EXPECT_NE(inject_page_script("<head>", "a\"b<c").find("data-window=\"a&quot;b&lt;c\""),
            std::string::npos);
}

TEST(HeadlessPlatformTest, EachWindowHasItsOwnSecretToken) {
  HeadlessPlatform platform;
  shell::WindowConfig overlay;
  overlay.label = "overlay";
  shell::WindowConfig settings;
  settings.label = "settings";
  ASSERT_TRUE(platform.create_window(overlay));
  ASSERT_TRUE(platform.create_window(settings));
  const auto windows = platform.windows_json();
  ASSERT_EQ(windows.size(), 2u);
  const std::string token = windows[0]["token"];
  EXPECT_EQ(token.size(), 64u);
  EXPECT_NE(token, windows[1]["token"].get<std::string>());
  EXPECT_EQ(platform.window_for_token(token), windows[0]["label"].get<std::string>());
  EXPECT_FALSE(platform.window_for_token(""));
  EXPECT_FALSE(platform.window_for_token(token.substr(1)));
  // Operations are recorded without the token.
  EXPECT_EQ(platform.operations_json().dump().find(token), std::string::npos);
  ASSERT_TRUE(platform.close_window("overlay"));
  EXPECT_FALSE(platform.window_for_token(token));
}

}  // namespace
}  // namespace quillmar::hosts::headless
