/*
 * Tests the tray wiring against a RecordingShell, which logs each shell call as a "name argument"
 * string and can be told to fail a named call. Covered are the two menus, replacing the main
 * icon's menu, notifications, icon clicks that toggle the overlay, and menu selections. Menu
 * selections show the overlay, open other windows from background tasks, or end the process. The
 * fixture tests dispatch through a TrayContext built from an AppHarness. Before asserting, they
 * either poll with wait_for or shut the runtime down so that spawned tasks have finished.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include "testing/app_harness.h"
#include "testing/log_capture.h"
#include "testing/wait_for.h"

namespace quillmar::app {
namespace {

using ::quillmar::testing::ExitCalled;
using ::quillmar::testing::wait_for;
using shell::MenuItem;
using shell::MouseButton;
using shell::MouseButtonState;
using shell::TrayIconEvent;

// The two menus differ only in the upload entry, the status text, and login versus logout. In
// both, the status row is the only item built with a false third argument.
TEST(TrayMenuTest, SignedOutAndSignedInMenus) {
  const shell::Menu signed_out = {
      MenuItem::item("show_overlay", "Show Overlay"),
      MenuItem::item("settings", "Settings"),
      MenuItem::separator(),
      MenuItem::item("status", "Status: Not Logged In", false),
      MenuItem::separator(),
      MenuItem::item("login", "Login with Quillmar"),
      MenuItem::separator(),
      MenuItem::item("check_updates", "Check for Updates"),
      MenuItem::separator(),
      MenuItem::item("quit", "Quit"),
  };
  const shell::Menu signed_in = {
      MenuItem::item("show_overlay", "Show Overlay"),
      MenuItem::item("upload_log", "Upload Log..."),
      MenuItem::item("settings", "Settings"),
      MenuItem::separator(),
      MenuItem::item("status", "Status: Logged In", false),
      MenuItem::separator(),
      MenuItem::item("logout", "Logout"),
      MenuItem::separator(),
      MenuItem::item("check_updates", "Check for Updates"),
      MenuItem::separator(),
      MenuItem::item("quit", "Quit"),
  };
  // The comparison covers the whole vector by value, so the order of items and the placement of
  // separators are part of the contract.
  EXPECT_EQ(build_tray_menu(false), signed_out);
  EXPECT_EQ(build_tray_menu(true), signed_in);
}

TEST(TrayMenuTest, TheMainIconsMenuIsReplacedWhenThereIsOne) {
  testing::RecordingShell shell;
  // With no icon under the id "main", the call records nothing at all, not even a failed attempt.
  set_main_tray_menu(shell, true);  // no icon yet: nothing happens
  EXPECT_TRUE(shell.calls().empty());

  shell::TrayIconOptions options;
  options.id = "main";
  options.menu = build_tray_menu(false);
  // The icon must use exactly the id "main" for set_main_tray_menu to find it.
  ASSERT_TRUE(shell.create_tray_icon(options));
  set_main_tray_menu(shell, true);
  EXPECT_EQ(shell.tray_icon("main")->menu, build_tray_menu(true));

  // A failure to set the menu is left to the caller's log line.
  shell.fail("set_tray_menu", "no menu for you");
  // After the injected failure, the icon still holds the signed-in menu from before. Reaching the
  // next line also shows that the failure is not thrown to the caller.
  set_main_tray_menu(shell, false);
  EXPECT_EQ(shell.tray_icon("main")->menu, build_tray_menu(true));
}

// On success, show_notification records a title/body pair. Once "show_notification" is made to
// fail, the second notification leaves only an error line under the tray's log target.
TEST(NotificationTest, AFailureOnlyLeavesAnErrorLine) {
  testing::RecordingShell shell;
  testing::LogCapture logs;
  show_notification(shell, "Run complete", "Uploaded");
  EXPECT_EQ(shell.notifications(),
            (std::vector<std::pair<std::string, std::string>>{{"Run complete", "Uploaded"}}));

  shell.fail("show_notification", "no notification service");
  show_notification(shell, "Upload failed", "Try again");
  EXPECT_TRUE(logs.contains(spdlog::level::err, "quillmar_lib::tray",
                            "Failed to show notification: no notification service"))
      << logs.dump();
  // The count stays at one, so the failed call recorded no notification.
  EXPECT_EQ(shell.notifications().size(), 1u);
}

TEST(TrayIconEventTest, OnlyALeftButtonReleaseTogglesTheOverlay) {
  using Kind = TrayIconEvent::Kind;
  // Every event except a left-button release on a single click is ignored, including a left press
  // and a left double click. None of these may even query the overlay's visibility.
  const std::vector<TrayIconEvent> ignored = {
      {Kind::kClick, MouseButton::kLeft, MouseButtonState::kDown},
      {Kind::kClick, MouseButton::kRight, MouseButtonState::kUp},
      {Kind::kClick, MouseButton::kMiddle, MouseButtonState::kUp},
      {Kind::kDoubleClick, MouseButton::kLeft, MouseButtonState::kUp},
      {Kind::kEnter, MouseButton::kLeft, MouseButtonState::kUp},
      {Kind::kMove, MouseButton::kLeft, MouseButtonState::kUp},
      {Kind::kLeave, MouseButton::kLeft, MouseButtonState::kUp},
  };
  testing::RecordingShell shell;
  // The overlay starts hidden, so the first accepted click must show it.
  shell.add_window("overlay", false);
  for (const auto& event : ignored)
    on_tray_icon_event(shell, event);
  EXPECT_TRUE(shell.calls().empty());

  // The toggle first queries visibility. If the overlay is hidden, it shows and then focuses it;
  // if visible, it hides it without focusing. That gives three calls and then two, in the order
  // listed below.
  const TrayIconEvent click{Kind::kClick, MouseButton::kLeft, MouseButtonState::kUp};
  on_tray_icon_event(shell, click);
  EXPECT_TRUE(shell.window("overlay")->visible);
  EXPECT_TRUE(shell.window("overlay")->focused);
  on_tray_icon_event(shell, click);
  EXPECT_FALSE(shell.window("overlay")->visible);
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"is_window_visible overlay", "show_window overlay",
                                      "focus_window overlay", "is_window_visible overlay",
                                      "hide_window overlay"}));

  // A failed visibility query counts as hidden; failures of show and focus are ignored.
  shell.clear_calls();
  // Because the visibility query fails, the overlay is treated as hidden and shown. The failing
  // show_window still does not stop the focus call that follows it.
  shell.fail("is_window_visible", "query failed");
  shell.fail("show_window", "show failed");
  on_tray_icon_event(shell, click);
  EXPECT_EQ(shell.calls(),
            (std::vector<std::string>{"is_window_visible overlay", "show_window overlay",
                                      "focus_window overlay"}));

  // With no window labelled "overlay", a click records no call, not even the visibility query.
  testing::RecordingShell without_overlay;
  on_tray_icon_event(without_overlay, click);
  EXPECT_TRUE(without_overlay.calls().empty());
}

// Each test starts with a hidden overlay. select wraps an id in a TrayMenuEvent and dispatches it
// through a fresh TrayContext holding the harness's shell, state and services.
class TrayMenuEventTest : public ::testing::Test {
 protected:
  void SetUp() override { h.shell->add_window("overlay", false); }
  void select(const std::string& id) {
    TrayContext context{h.shell, h.state, h.services};
    on_tray_menu_event(context, shell::TrayMenuEvent{id});
  }
  testing::AppHarness h;
};

// Unlike an icon click, this item never queries visibility. Each selection shows and focuses, so
// two selections leave the overlay visible after four calls.
TEST_F(TrayMenuEventTest, ShowOverlayShowsAndFocusesWithoutToggling) {
  select("show_overlay");
  select("show_overlay");
  EXPECT_TRUE(h.shell->window("overlay")->visible);
  EXPECT_TRUE(h.shell->window("overlay")->focused);
  EXPECT_EQ(h.shell->calls(),
            (std::vector<std::string>{"show_window overlay", "focus_window overlay",
                                      "show_window overlay", "focus_window overlay"}));
}

TEST_F(TrayMenuEventTest, TheStatusItemAndUnknownIdsDoNothing) {
  // Ids match exactly, so a different case, an empty id and a trailing space are all unknown.
  // Shutting the runtime down first lets any spawned task finish, so an empty call list also rules
  // out scheduled work.
  for (const char* id : {"status", "Show_Overlay", "", "quit "})
    select(id);
  h.runtime.shutdown();
  EXPECT_TRUE(h.shell->calls().empty());
}

// The recording shell records "exit 0" and then throws ExitCalled carrying the code. Reaching FAIL
// would mean quit returned normally.
TEST_F(TrayMenuEventTest, QuitEndsTheProcessWithZero) {
  try {
    select("quit");
    FAIL() << "the process did not end";
  } catch (const ExitCalled& exit) {
    EXPECT_EQ(exit.code, 0);
  }
  EXPECT_EQ(h.shell->calls(), std::vector<std::string>{"exit 0"});
}

// Each window item maps to a window label and title. Because the window is created on a task, its
// appearance is polled. Selecting again while the window exists makes exactly two calls, show then
// focus, and creates no second window.
TEST_F(TrayMenuEventTest, WindowItemsOpenTheirWindowsFromATask) {
  testing::LogCapture logs;
  struct Case {
    const char* id;
    const char* label;
    const char* title;
  };
  for (const Case& c : {Case{"settings", "settings", "Quillmar - Settings"},
                        Case{"upload_log", "upload", "Upload Combat Log - Quillmar"},
                        Case{"check_updates", "update", "Update - Quillmar"}}) {
    SCOPED_TRACE(c.id);
    select(c.id);
    ASSERT_TRUE(wait_for([&] { return h.shell->window(c.label).has_value(); }));
    EXPECT_EQ(h.shell->window(c.label)->options.title, c.title);
    // A second time shows and focuses the same window.
    h.shell->clear_calls();
    select(c.id);
    // The second selection also runs on a task, so the test waits for both calls to be recorded.
    ASSERT_TRUE(wait_for([&] { return h.shell->calls().size() == 2; }));
    EXPECT_EQ(h.shell->calls(), (std::vector<std::string>{"show_window " + std::string(c.label),
                                                          "focus_window " + std::string(c.label)}));
  }
  EXPECT_TRUE(logs.contains(spdlog::level::info, "quillmar_lib",
                            "Opening update window from tray menu..."));
}

// create_window fails inside the task. Shutdown joins the task, so the check sees its outcome: no
// window, and nothing propagated to the test.
TEST_F(TrayMenuEventTest, FailuresOfTheWindowTasksAreIgnored) {
  h.shell->fail("create_window", "no display");
  select("settings");
  h.runtime.shutdown();
  EXPECT_FALSE(h.shell->window("settings"));
}

}  // namespace
}  // namespace quillmar::app
