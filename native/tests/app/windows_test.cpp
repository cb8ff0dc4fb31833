/*
 * Drives the window commands through the harness's dispatcher against a recording shell that keeps
 * windows, calls, events, clipboard text and injected failures. The answer helper turns each reply
 * into its JSON text or an error string, so the cases compare plain strings. SetUp adds a visible
 * overlay window before each test, and the minimize and opacity cases act on it. The close-to-tray
 * case builds its own shell on each pass and registers on_overlay_window_event there, checking
 * that only a close request is handled.
 */
#include "app/windows.h"

#include <gtest/gtest.h>

#include "testing/app_harness.h"

namespace quillmar::app {
namespace {

using support::json::Json;
using support::json::Ordered;

class WindowCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { h.shell->add_window("overlay", true); }

  // The command's answer: its JSON text, or "error: <text>".
  std::string answer(const std::string& name, Json args = Json::object()) {
    auto reply = h.call(name, std::move(args));
    // A missing reply means the dispatcher has no command of that name.
    if (!reply)
      return "unknown command";
    // A failure carries its text as a JSON string in value. A success with no value dumps as null,
    // which most cases expect.
    return reply->ok ? reply->value.dump() : "error: " + reply->value.get<std::string>();
  }

  testing::AppHarness h;
};

TEST_F(WindowCommandsTest, AnOpenThatLosesTheRaceToCreateShowsTheOtherWindow) {
  ASSERT_EQ(answer("open_settings_window"), "null");
  h.shell->hide_window("settings");
  h.shell->clear_calls();
  // The next lookup of settings misses although the hidden window exists, as when another open
  // created it in between. The expected calls show that the command still tries create_window,
  // then shows and focuses the existing window instead of failing.
  h.shell->miss_next_lookup("settings");
  EXPECT_EQ(answer("open_settings_window"), "null");
  EXPECT_EQ(h.shell->calls(),
            (std::vector<std::string>{"create_window settings", "show_window settings",
                                      "focus_window settings"}));
  EXPECT_TRUE(h.shell->window("settings")->visible);
}

TEST_F(WindowCommandsTest, OpenCommandsCreateTheirWindowOnceThenShowAndFocusIt) {
  struct Case {
    const char* command;
    shell::WindowOptions options;
  };
  // Each entry is label, url, title, width, height, resizable and center; only the upload window
  // is created resizable.
  const Case cases[] = {
      {"open_settings_window",
       {"settings", "settings.html", "Quillmar - Settings", 400, 580, false, true}},
      {"open_upload_window",
       {"upload", "upload.html", "Upload Combat Log - Quillmar", 500, 600, true, true}},
      {"open_update_window", {"update", "update.html", "Update - Quillmar", 380, 340, false, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    h.shell->clear_calls();
    EXPECT_EQ(answer(c.command), "null");
    const auto window = h.shell->window(c.options.label);
    ASSERT_TRUE(window);
    const auto& created = window->options;
    EXPECT_EQ(created.url, c.options.url);
    EXPECT_EQ(created.title, c.options.title);
    EXPECT_EQ(created.width, c.options.width);
    EXPECT_EQ(created.height, c.options.height);
    EXPECT_EQ(created.resizable, c.options.resizable);
    EXPECT_TRUE(created.center);
    // A new window is not focused again.
    EXPECT_EQ(h.shell->calls(), std::vector<std::string>{"create_window " + c.options.label});

    // The second open finds the window, so it only shows and focuses it, with no second create.
    h.shell->clear_calls();
    EXPECT_EQ(answer(c.command), "null");
    EXPECT_EQ(h.shell->calls(), (std::vector<std::string>{"show_window " + c.options.label,
                                                          "focus_window " + c.options.label}));
  }
}

TEST_F(WindowCommandsTest, OpenCommandsAnswerTheShellsErrors) {
  // The failed create leaves no window, and the open that follows succeeds, so the injected
  // failure is used up by one call.
  h.shell->fail("create_window", "cannot create window");
  EXPECT_EQ(answer("open_settings_window"), "error: cannot create window");
  EXPECT_FALSE(h.shell->window("settings"));

  ASSERT_EQ(answer("open_settings_window"), "null");
  // Once the window exists, a show or focus failure comes back as the command's error text.
  h.shell->fail("show_window", "cannot show");
  EXPECT_EQ(answer("open_settings_window"), "error: cannot show");
  h.shell->fail("focus_window", "cannot focus");
  EXPECT_EQ(answer("open_settings_window"), "error: cannot focus");
}

TEST_F(WindowCommandsTest, MinimizeOverlayHidesOrMinimisesByTheSetting) {
  // With minimize_to_tray set, the overlay is hidden and not minimised; without it, the overlay is
  // minimised.
  h.state->settings->lock()->settings.minimize_to_tray = true;
  EXPECT_EQ(answer("minimize_overlay"), "null");
  EXPECT_FALSE(h.shell->window("overlay")->visible);
  EXPECT_FALSE(h.shell->window("overlay")->minimized);

  // The overlay is shown again so that the second case starts from a visible window.
  ASSERT_TRUE(h.shell->show_window("overlay"));
  h.state->settings->lock()->settings.minimize_to_tray = false;
  EXPECT_EQ(answer("minimize_overlay"), "null");
  EXPECT_TRUE(h.shell->window("overlay")->minimized);

  h.shell->fail("minimize_window", "cannot minimise");
  EXPECT_EQ(answer("minimize_overlay"), "error: cannot minimise");
}

TEST_F(WindowCommandsTest, MinimizeOverlayWithoutAnOverlayAnswersNull) {
  // The close request removes the overlay here, so minimize_overlay finds no window and must
  // answer null without any shell call.
  h.shell->send_window_event("overlay", shell::WindowEventKind::kCloseRequested);
  ASSERT_FALSE(h.shell->window("overlay"));
  h.shell->clear_calls();
  EXPECT_EQ(answer("minimize_overlay"), "null");
  EXPECT_TRUE(h.shell->calls().empty());
}

TEST_F(WindowCommandsTest, OverlayOpacityIsSentToThePagesAndNotSaved) {
  EXPECT_EQ(answer("update_overlay_opacity", {{"opacity", 0.55}}), "null");
  ASSERT_EQ(h.shell->events().size(), 1u);
  EXPECT_EQ(h.shell->events()[0].event, "overlay-opacity-changed");
  EXPECT_EQ(h.shell->events()[0].payload, "0.55");
  // The stored opacity stays 0.4: the command only sends the new value as the event payload.
  EXPECT_EQ(h.state->settings->lock()->settings.overlay_opacity, 0.4);

  EXPECT_EQ(answer("update_overlay_opacity", Json::object()),
            "error: invalid args `opacity` for command `update_overlay_opacity`: command "
            "update_overlay_opacity missing required key opacity");
  // With emit failing, the shell's error text becomes the command's error.
  h.shell->fail("emit", "the event bus is gone");
  EXPECT_EQ(answer("update_overlay_opacity", {{"opacity", 1}}), "error: the event bus is gone");
}

TEST_F(WindowCommandsTest, CopyToClipboardWritesTheText) {
  EXPECT_EQ(answer("copy_to_clipboard", {{"text", "[12:00] Raid started"}}), "null");
  EXPECT_EQ(h.shell->clipboard(), "[12:00] Raid started");
  // A failed write leaves the earlier clipboard text in place.
  h.shell->fail("write_clipboard_text", "clipboard busy");
  EXPECT_EQ(answer("copy_to_clipboard", {{"text", "x"}}), "error: clipboard busy");
  EXPECT_EQ(h.shell->clipboard(), "[12:00] Raid started");
}

TEST_F(WindowCommandsTest, SelectWowFolderAnswersThePathOrNullAndStoresNothing) {
  h.shell->queue_folder_answer("/home/u/Games/World of Warcraft");
  EXPECT_EQ(answer("select_wow_folder"), "\"/home/u/Games/World of Warcraft\"");
  h.shell->queue_folder_answer(std::nullopt);
  EXPECT_EQ(answer("select_wow_folder"), "null");
  // A failing picker also answers null, the same as a cancelled pick, and not an error.
  h.shell->fail("pick_folder", "no picker");
  EXPECT_EQ(answer("select_wow_folder"), "null");
  // Every pick_folder call carries the dialog's title, and afterwards no wow_directory is stored,
  // because the command only answers the path.
  for (const auto& call : h.shell->calls()) {
    if (call.starts_with("pick_folder")) {
      EXPECT_EQ(call, "pick_folder Select World of Warcraft Folder");
    }
  }
  EXPECT_FALSE(h.state->settings->lock()->settings.wow_directory);
}

TEST_F(WindowCommandsTest, TheOverlaysCloseRequestFollowsCloseToTray) {
  for (const bool close_to_tray : {true, false}) {
    SCOPED_TRACE(close_to_tray);
    // A fresh shell on each pass, so the handler registered below is the only one on this overlay.
    testing::RecordingShell shell;
    shell.add_window("overlay", true);
    h.state->settings->lock()->settings.close_to_tray = close_to_tray;
    ASSERT_TRUE(shell.on_window_event("overlay", [&](shell::WindowEvent& event) {
      on_overlay_window_event(shell, h.state->settings, event);
    }));
    // Every other window event is ignored.
    for (const auto kind : {shell::WindowEventKind::kMoved, shell::WindowEventKind::kResized,
                            shell::WindowEventKind::kFocused, shell::WindowEventKind::kDragDrop,
                            shell::WindowEventKind::kDestroyed}) {
      // The other event kinds leave prevent_close false and the window visible.
      EXPECT_FALSE(shell.send_window_event("overlay", kind).prevent_close);
    }
    EXPECT_TRUE(shell.window("overlay")->visible);

    const auto event = shell.send_window_event("overlay", shell::WindowEventKind::kCloseRequested);
    // With close_to_tray, the close is prevented and the window is hidden instead; otherwise the
    // close goes ahead and the window is gone.
    EXPECT_EQ(event.prevent_close, close_to_tray);
    if (close_to_tray) {
      ASSERT_TRUE(shell.window("overlay"));
      EXPECT_FALSE(shell.window("overlay")->visible);
    } else {
      EXPECT_FALSE(shell.window("overlay"));
    }
  }
}

}  // namespace
}  // namespace quillmar::app
