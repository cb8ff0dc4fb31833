// Text boxes of the pages that scroll inside (long errors, release notes) take the
// keyboard focus in WebKitGTK, which does not make a scrolling box focusable by itself:
// without it a keyboard user cannot scroll them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gtk_fixture.h"
#include "shell/embedded.h"
#include "support/json.h"

namespace quillmar::hosts::gtk {
namespace {

using support::json::Json;
using support::json::Ordered;

// Many lines and one unbroken run: more than any of these boxes shows at once.
const std::string kLongText = [] {
  std::string text;
  for (int i = 1; i <= 60; ++i)
    text += "Line " + std::to_string(i) + ": the server answered with something unexpected. ";
  return text + std::string(400, 'x');
}();

class ScrollBoxFocusTest : public GtkFixture {
 protected:
  void open(const std::string& label, const std::string& page, double width, double height) {
    shell::WindowConfig config;
    config.label = label;
    config.url = page;
    config.width = width;
    config.height = height;
    ASSERT_TRUE(core->create_window(config));
    ASSERT_TRUE(wait_for_page(label));
  }

  bool page_holds(const std::string& label, const std::string& condition) {
    return run_until([&] {
      auto value = js(label, "return " + condition + ";");
      return value && *value == "true";
    });
  }

  // Whether the box overflows, takes the focus, shows that it has it, and is named
  // for a screen reader.
  Json focus_facts(const std::string& label, const std::string& selector) {
    auto facts = js(label, "const box = document.querySelector(" + Json(selector).dump() +
                               ");"
                               "box.blur();"
                               "box.focus();"
                               "const style = getComputedStyle(box);"
                               "return {overflows: box.scrollHeight > box.clientHeight,"
                               "        focused: document.activeElement === box,"
                               "        outlined: style.outlineStyle !== 'none'"
                               "                  && parseFloat(style.outlineWidth) > 0,"
                               "        named: (box.getAttribute('aria-label') || '') !== ''};");
    if (!facts) {
      ADD_FAILURE() << label << " " << selector << ": " << facts.error().message();
      return Json();
    }
    return Json::parse(*facts);
  }

  // The focus shows only in the window that has the keyboard.
  void expect_focusable(const std::string& label, const std::string& selector) {
    SCOPED_TRACE(label + " " + selector);
    ASSERT_TRUE(page_holds(label, "document.hasFocus()"));
    EXPECT_EQ(focus_facts(label, selector),
              Json::parse(R"({"overflows": true, "focused": true, "outlined": true,
                              "named": true})"));
  }

  int update_checks = 0;
};

TEST_F(ScrollBoxFocusTest, LongErrorsAndReleaseNotesTakeTheFocus) {
  start(shell::embedded_asset_table(), [this](shell::CommandCall& call) {
    commands.push_back({call.name, call.window_label, ""});
    if (call.name != "check_for_updates_detailed")
      return false;
    // The first check fails with a long text, "Try Again" finds an update with long notes.
    if (update_checks++ == 0) {
      call.respond(shell::CommandReply::failure(kLongText));
    } else {
      call.respond(shell::CommandReply::success(Ordered{{"available", true},
                                                        {"version", "1.6.0"},
                                                        {"notes", kLongText},
                                                        {"current_version", "1.5.4"}}));
    }
    return true;
  });

  open("update", "update.html", 380, 340);
  ASSERT_TRUE(
      page_holds("update", "!document.getElementById('state-error').classList.contains('hidden')"));
  expect_focusable("update", "#error-message");
  ASSERT_TRUE(js("update", "document.getElementById('retry-btn').click();"));
  ASSERT_TRUE(page_holds(
      "update", "!document.getElementById('state-available').classList.contains('hidden')"));
  expect_focusable("update", "#release-notes");

  open("upload", "upload.html", 500, 600);
  ASSERT_TRUE(js("upload", "showError(" + Json(kLongText).dump() + ");"));
  expect_focusable("upload", "#error-box");

  ASSERT_TRUE(core->platform().show_window("overlay"));
  ASSERT_TRUE(core->platform().focus_window("overlay"));
  ASSERT_TRUE(wait_for_page("overlay"));
  ASSERT_TRUE(js("overlay",
                 "const $ = (id) => document.getElementById(id);"
                 "$('error-panel-message').textContent = " +
                     Json(kLongText).dump() +
                     ";"
                     "$('error-panel-instructions').textContent = " +
                     Json(kLongText).dump() +
                     ";"
                     "$('error-panel').classList.add('visible');"));
  expect_focusable("overlay", "#error-panel-message");
  expect_focusable("overlay", "#error-panel-instructions");
}

}  // namespace
}  // namespace quillmar::hosts::gtk
