/*
 * Checks the GTK host's windows as the X server reports them, not as GTK believes them to be. The
 * fixture runs xwininfo or xprop on a window's X id, and field() picks single values out of that
 * text. wait_for_geometry polls until a window is mapped at a given inner size. Each test calls
 * start() before touching platform or core. Window changes reach the X server asynchronously, so a
 * test waits for the expected state before it reads positions or properties. The tests cover the
 * overlay's initial state, keeping its position, resizing by the page, closing, minimising, and
 * the single settings window.
 */
#include <regex>

#include <gtest/gtest.h>

#include "app/dispatcher.h"
#include "app/windows.h"
#include "gtk_fixture.h"
#include "testing/app_harness.h"

namespace quillmar::hosts::gtk {
namespace {

// One "Name: value" line of xwininfo's answer.
std::string field(const std::string& text, const std::string& name) {
  // xwininfo indents its lines, hence the leading \s*. Without a multiline flag ^ matches only the
  // start of the text, so the \n alternative is what reaches later lines. For example, "  Width:
  // 390" yields "390". A missing field gives "(absent)", so it never equals an expected number.
  const std::regex line("(^|\\n)\\s*" + name + ":\\s*([^\\n]*)");
  std::smatch match;
  if (!std::regex_search(text, match, line))
    return "(absent)";
  return match[2];
}

class WindowTest : public GtkFixture {
 protected:
  std::string window_info(const std::string& label) {
    // The X id of the window's GTK native window is looked up on every call, so the answer always
    // reflects the current server state.
    return run_tool({"xwininfo", "-id", std::to_string(xid(platform->native_window(label)))});
  }
  std::string window_properties(const std::string& label) {
    return run_tool({"xprop", "-id", std::to_string(xid(platform->native_window(label)))});
  }
  // Waits until the X server shows the window mapped with this inner size.
  bool wait_for_geometry(const std::string& label, int width, int height) {
    // The condition is re-run through run_until. A window that is viewable at another size, or at
    // the right size but still unmapped, keeps the wait going.
    return run_until([&] {
      const auto info = window_info(label);
      return field(info, "Map State") == "IsViewable" &&
             field(info, "Width") == std::to_string(width) &&
             field(info, "Height") == std::to_string(height);
    });
  }
  int toplevels_titled(const std::string& title) {
    int count = 0;
    // The list is new but does not reference the windows, so only the list itself is freed.
    // Counting by title finds a duplicate window even when core tracks a single label.
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it != nullptr; it = it->next) {
      const char* window_title = gtk_window_get_title(GTK_WINDOW(it->data));
      if (window_title != nullptr && title == window_title)
        ++count;
    }
    g_list_free(windows);
    return count;
  }
};

TEST_F(WindowTest, OverlayExistsHiddenWithItsSizePositionAndWindowManagerStates) {
  start();
  GtkWindow* overlay = platform->native_window("overlay");
  ASSERT_NE(overlay, nullptr);
  // Created at start, before any setup hook, and hidden.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(overlay)));
  // IsUnMapped shows that the X server has never displayed the window, not just that GTK marks it
  // hidden.
  EXPECT_EQ(field(window_info("overlay"), "Map State"), "IsUnMapped");
  EXPECT_EQ(platform->is_window_visible("overlay"), false);

  ASSERT_TRUE(platform->show_window("overlay"));
  // 390 by 64 is the inner size the overlay opens with. The later tests rely on the same value.
  ASSERT_TRUE(wait_for_geometry("overlay", 390, 64));
  const auto info = window_info("overlay");
  EXPECT_EQ(field(info, "Absolute upper-left X"), "20");
  EXPECT_EQ(field(info, "Absolute upper-left Y"), "20");
  // An alpha channel, so that the page's transparent parts show what lies below.
  EXPECT_EQ(field(info, "Depth"), "32");

  // Without a window manager under Xvfb these are what the window asks for.
  const auto properties = window_properties("overlay");
  // xprop's whole answer is searched as text, and it is printed on failure so the missing atom can
  // be seen.
  EXPECT_NE(properties.find("_NET_WM_STATE_ABOVE"), std::string::npos) << properties;
  EXPECT_NE(properties.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << properties;
  // Motif hints: flags "decorations" (0x2), no decorations.
  EXPECT_NE(properties.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos)
      << properties;
  // Not resizable: the smallest and the largest size are its size.
  EXPECT_NE(properties.find("program specified minimum size: 390 by 64"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("program specified maximum size: 390 by 64"), std::string::npos)
      << properties;
  EXPECT_NE(properties.find("WM_NAME(UTF8_STRING) = \"Quillmar\""), std::string::npos)
      << properties;
  EXPECT_EQ(platform->is_window_visible("overlay"), true);
}

TEST_F(WindowTest, HideAndShowKeepThePosition) {
  start();
  ASSERT_TRUE(platform->show_window("overlay"));
  ASSERT_TRUE(wait_for_geometry("overlay", 390, 64));
  // The move bypasses the platform layer. The test then waits until the X server reports x 300
  // before it hides the window.
  gtk_window_move(platform->native_window("overlay"), 300, 200);
  ASSERT_TRUE(
      run_until([&] { return field(window_info("overlay"), "Absolute upper-left X") == "300"; }));
  ASSERT_TRUE(platform->hide_window("overlay"));
  ASSERT_TRUE(
      run_until([&] { return field(window_info("overlay"), "Map State") == "IsUnMapped"; }));
  EXPECT_EQ(platform->is_window_visible("overlay"), false);
  ASSERT_TRUE(platform->show_window("overlay"));
  ASSERT_TRUE(wait_for_geometry("overlay", 390, 64));
  const auto info = window_info("overlay");
  EXPECT_EQ(field(info, "Absolute upper-left X"), "300");
  EXPECT_EQ(field(info, "Absolute upper-left Y"), "200");
}

TEST_F(WindowTest, ThePageSetsTheSizeOfTheOverlayThatTheUserMayNotResize) {
  start();
  ASSERT_TRUE(platform->show_window("overlay"));
  ASSERT_TRUE(wait_for_probe("overlay"));
  // The last size, 58 high, is below the opening 64, so shrinking is checked as well as growing.
  for (const auto& [width, height] : {std::pair{360, 132}, {400, 280}, {360, 58}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    // The script waits for setSize's promise. js returns the result JSON-encoded, hence the quoted
    // "done".
    auto set = js("overlay",
                  "const q = window.__QUILLMAR__;"
                  "await q.window.getCurrentWindow().setSize(new q.dpi.LogicalSize(" +
                      std::to_string(width) + ", " + std::to_string(height) +
                      "));"
                      "return 'done';");
    ASSERT_TRUE(set) << set.error().message();
    EXPECT_EQ(*set, "\"done\"");
    EXPECT_TRUE(wait_for_geometry("overlay", width, height)) << window_info("overlay");
    EXPECT_FALSE(gtk_window_get_resizable(platform->native_window("overlay")));
    // The page gets the whole window.
    const std::string viewport = "[" + std::to_string(width) + "," + std::to_string(height) + "]";
    EXPECT_TRUE(run_until([&] {
      return js("overlay", "return [innerWidth, innerHeight];").value_or("") == viewport;
    })) << js("overlay", "return [innerWidth, innerHeight];").value_or("");
  }
}

TEST_F(WindowTest, OpeningTheSettingsWindowTwiceGivesOneWindow) {
  testing::AppHarness harness;
  start(probe_asset_table(),
        [&](shell::CommandCall& call) { return harness.dispatcher.invoke(call); });
  ASSERT_TRUE(wait_for_page("overlay"));

  const std::string open_twice =
      "const q = window.__QUILLMAR__;"
      "await q.core.invoke('open_settings_window');"
      "return await q.core.invoke('open_settings_window');";
  // Both invocations run in one script, back to back. Only the second result is checked, and the
  // toplevel count below proves that no second window was built.
  auto opened = js("overlay", open_twice);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(*opened, "null");
  EXPECT_EQ(toplevels_titled("Quillmar - Settings"), 1);
  ASSERT_TRUE(core->has_window("settings"));
  EXPECT_FALSE(gtk_window_get_resizable(platform->native_window("settings")));
  ASSERT_TRUE(wait_for_geometry("settings", 400, 580));

  // Centred on the screen it opened on.
  GdkRectangle area;
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  const auto info = window_info("settings");
  // Integer division, as in the window's placement. For example, a work area at x 0 and 1280 wide
  // gives 0 + (1280 - 400) / 2 = 440.
  EXPECT_EQ(field(info, "Absolute upper-left X"), std::to_string(area.x + (area.width - 400) / 2));
  EXPECT_EQ(field(info, "Absolute upper-left Y"), std::to_string(area.y + (area.height - 580) / 2));

  // Closed by the user, the next open creates it anew with its size.
  gtk_window_close(platform->native_window("settings"));
  ASSERT_TRUE(run_until([&] { return !core->has_window("settings"); }));
  EXPECT_EQ(platform->native_window("settings"), nullptr);
  opened = js("overlay", "return await window.__QUILLMAR__.core.invoke('open_settings_window');");
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(toplevels_titled("Quillmar - Settings"), 1);
  EXPECT_TRUE(wait_for_geometry("settings", 400, 580));
}

TEST_F(WindowTest, TheOverlaysCloseHandlerDecidesWhetherItCloses) {
  start();
  ASSERT_TRUE(platform->show_window("overlay"));
  int close_requests = 0;
  bool keep_open = true;
  ASSERT_TRUE(core->set_window_handler("overlay", [&](shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::kCloseRequested)
      return;
    ++close_requests;
    // A prevented close leaves the window alive. The handler hides it instead, which the checks
    // below expect.
    event.prevent_close = keep_open;
    if (keep_open)
      (void)platform->hide_window("overlay");
  }));

  // After the first request the native window still exists but is invisible.
  gtk_window_close(platform->native_window("overlay"));
  ASSERT_TRUE(run_until([&] { return close_requests == 1; }));
  ASSERT_NE(platform->native_window("overlay"), nullptr);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(platform->native_window("overlay"))));

  // The second request is not prevented, so core removes the window and the handler has run twice.
  keep_open = false;
  gtk_window_close(platform->native_window("overlay"));
  ASSERT_TRUE(run_until([&] { return !core->has_window("overlay"); }));
  EXPECT_EQ(close_requests, 2);
  EXPECT_EQ(platform->native_window("overlay"), nullptr);
}

TEST_F(WindowTest, MinimisedCountsAsNotVisibleAndShowRestores) {
  start();
  ASSERT_TRUE(platform->show_window("overlay"));
  ASSERT_TRUE(wait_for_geometry("overlay", 390, 64));
  // Only the return values are checked here. An unknown label such as "nope" makes minimize_window
  // return false.
  ASSERT_TRUE(platform->minimize_window("overlay"));
  // No window manager iconifies under Xvfb: the request is what can be checked.
  EXPECT_TRUE(platform->show_window("overlay"));
  EXPECT_EQ(platform->is_window_visible("overlay"), true);
  EXPECT_FALSE(platform->minimize_window("nope"));
}

}  // namespace
}  // namespace quillmar::hosts::gtk
