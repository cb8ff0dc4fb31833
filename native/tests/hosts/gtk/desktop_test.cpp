#include <csignal>
#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include <libayatana-appindicator/app-indicator.h>

#include <gtest/gtest.h>

#include "app/tray.h"
#include "gtk_fixture.h"
#include "platform/quit_signals.h"
#include "testing/app_harness.h"
#include "testing/child_process.h"
#include "testing/log_capture.h"
#include "testing/session_bus.h"
#include "testing/wait_for.h"
#include "x11_windows.h"

namespace quillmar::hosts::gtk {
namespace {

using support::json::Json;

// The menu as a list: texts, "---" for separators, "(text)" for disabled items.
std::vector<std::string> describe(GtkMenu* menu) {
  std::vector<std::string> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it != nullptr; it = it->next) {
    GtkWidget* item = GTK_WIDGET(it->data);
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) {
      items.emplace_back("---");
      continue;
    }
    const std::string text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    items.push_back(gtk_widget_get_sensitive(item) ? text : "(" + text + ")");
  }
  g_list_free(children);
  return items;
}

GtkMenuItem* item_labelled(GtkMenu* menu, const std::string& text) {
  GtkMenuItem* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* it = children; it != nullptr; it = it->next) {
    if (!GTK_IS_SEPARATOR_MENU_ITEM(it->data) &&
        text == gtk_menu_item_get_label(GTK_MENU_ITEM(it->data)))
      found = GTK_MENU_ITEM(it->data);
  }
  g_list_free(children);
  return found;
}

GtkWidget* dialog_titled(const std::string& title) {
  GtkWidget* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it != nullptr; it = it->next) {
    const char* window_title = gtk_window_get_title(GTK_WINDOW(it->data));
    if (GTK_IS_FILE_CHOOSER(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data)) &&
        window_title != nullptr && title == window_title)
      found = GTK_WIDGET(it->data);
  }
  g_list_free(windows);
  return found;
}

class DesktopTest : public GtkFixture {
 protected:
  testing::AppHarness harness;

  void start_with_commands() {
    start(probe_asset_table(),
          [this](shell::CommandCall& call) { return harness.dispatcher.invoke(call); });
  }

  // Calls a program command as the overlay's page would; the reply comes from a task.
  std::future<shell::CommandReply> call(const std::string& name) {
    auto promise = std::make_shared<std::promise<shell::CommandReply>>();
    auto future = promise->get_future();
    core->call(shell::Caller{"overlay"}, name, Json::object(),
               [promise](shell::CommandReply reply) { promise->set_value(std::move(reply)); });
    return future;
  }
  // The tray icon "main" as the setup hook makes it, with the program's menu handler.
  void create_main_tray() {
    auto app = core->app();
    shell::TrayIconOptions options;
    options.id = "main";
    options.icon = *app->default_window_icon();
    options.menu = app::build_tray_menu(false);
    options.tooltip = "Quillmar Desktop";
    options.title = "Quillmar";
    options.menu_on_left_click = false;
    options.on_menu_event = [this, app](const shell::TrayMenuEvent& event) {
      app::TrayContext context{app, harness.state, harness.services};
      app::on_tray_menu_event(context, event);
    };
    ASSERT_TRUE(app->create_tray_icon(options));
  }

  bool ready(std::future<shell::CommandReply>& reply) {
    return run_until(
        [&] { return reply.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  }
};

TEST_F(DesktopTest, TheTrayMenuIsBuiltWholeForEachSignInState) {
  start_with_commands();
  auto app = core->app();
  create_main_tray();

  AppIndicator* indicator = platform->tray().indicator("main");
  ASSERT_NE(indicator, nullptr);
  EXPECT_STREQ(app_indicator_get_title(indicator), "Quillmar");
  EXPECT_STREQ(app_indicator_get_icon_desc(indicator), "Quillmar Desktop");
  EXPECT_EQ(app_indicator_get_status(indicator), APP_INDICATOR_STATUS_ACTIVE);
  // The icon is the program's default window icon, written where the tray reads it.
  const auto folder = sandbox.path() / "data" / "com.quillmar.desktop" / "tray";
  EXPECT_EQ(app_indicator_get_icon_theme_path(indicator), folder.string());
  const auto file = folder / (std::string(app_indicator_get_icon(indicator)) + ".png");
  GdkPixbuf* image = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(image, nullptr) << file;
  EXPECT_EQ(gdk_pixbuf_get_width(image), 256);
  EXPECT_EQ(gdk_pixbuf_get_height(image), 256);
  g_object_unref(image);

  EXPECT_EQ(
      describe(platform->tray().menu("main")),
      (std::vector<std::string>{"Show Overlay", "Settings", "---", "(Status: Not Logged In)", "---",
                                "Login with Quillmar", "---", "Check for Updates", "---", "Quit"}));

  app::set_main_tray_menu(*app, true);
  GtkMenu* signed_in = platform->tray().menu("main");
  EXPECT_EQ(describe(signed_in),
            (std::vector<std::string>{"Show Overlay", "Upload Log...", "Settings", "---",
                                      "(Status: Logged In)", "---", "Logout", "---",
                                      "Check for Updates", "---", "Quit"}));

  // "Show Overlay" shows and focuses the hidden overlay; "Settings" opens its window.
  gtk_menu_item_activate(item_labelled(signed_in, "Show Overlay"));
  ASSERT_TRUE(run_until([&] { return platform->is_window_visible("overlay").value_or(false); }));
  gtk_menu_item_activate(item_labelled(signed_in, "Settings"));
  EXPECT_TRUE(run_until([&] { return core->has_window("settings"); }));
}

TEST_F(DesktopTest, QuitEndsTheProcessAtOnceWithZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::ChildTempFolder temp;
  EXPECT_EXIT(
      {
        start_with_commands();
        create_main_tray();
        gtk_menu_item_activate(item_labelled(platform->tray().menu("main"), "Quit"));
        run_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(DesktopTest, ANotificationWithoutANotificationServiceOnlyLogsItsFailure) {
  // No session bus answers at this address, so no notification service either.
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (sandbox / "no-bus").string()).c_str(), 1);
  start();
  std::optional<shell::Result<void>> direct;
  platform->show_notification("Upload complete", "Your report is ready",
                              [&](shell::Result<void> shown) { direct = std::move(shown); });
  ASSERT_TRUE(run_until([&] { return direct.has_value(); }));
  ASSERT_FALSE(*direct);
  EXPECT_FALSE(direct->error().message().empty());

  testing::LogCapture logs;
  app::show_notification(*core->app(), "Upload complete", "Your report is ready");
  // Shown, and its failure logged, once the main loop runs.
  const auto logged = [&] {
    for (const auto& record : logs.records()) {
      if (record.level == spdlog::level::err && record.target == "quillmar_lib::tray" &&
          record.message.starts_with("Failed to show notification: "))
        return true;
    }
    return false;
  };
  EXPECT_TRUE(run_until(logged)) << logs.dump();
}

TEST_F(DesktopTest, TheClipboardHoldsTheCopiedText) {
  start();
  ASSERT_TRUE(platform->write_clipboard_text("Report: https://quillmar.app/r/1 \xE2\x9C\x93"));
  gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "Report: https://quillmar.app/r/1 \xE2\x9C\x93");
  g_free(text);
}

TEST_F(DesktopTest, SelectWowFolderWaitsForThePickerWithoutBlockingTheLoop) {
  start_with_commands();
  const auto wow = sandbox.path() / "World of Warcraft";
  std::filesystem::create_directories(wow / "_retail_");

  auto chosen = call("select_wow_folder");
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(
      run_until([&] { return (dialog = dialog_titled("Select World of Warcraft Folder")); }));
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)),
            GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), wow.c_str());
  ASSERT_TRUE(run_until([&] {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    const bool selected = name != nullptr && wow == name;
    g_free(name);
    return selected;
  }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(ready(chosen));
  auto reply = chosen.get();
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  EXPECT_EQ(reply.value, wow.string());

  auto cancelled = call("select_wow_folder");
  ASSERT_TRUE(
      run_until([&] { return (dialog = dialog_titled("Select World of Warcraft Folder")); }));
  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(ready(cancelled));
  reply = cancelled.get();
  ASSERT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
}

TEST_F(DesktopTest, LocalStorageOfThePagesSurvivesARestart) {
  start();
  ASSERT_TRUE(wait_for_page("overlay"));
  auto stored = js("overlay",
                   "localStorage.setItem('quillmar-expanded-view', 'false');"
                   "return localStorage.getItem('quillmar-expanded-view');");
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_TRUE(
      std::filesystem::is_directory(sandbox.path() / "data" / "com.quillmar.desktop" / "webview"));

  platform.reset();
  core.reset();
  run_for(std::chrono::milliseconds(200));
  start();
  ASSERT_TRUE(wait_for_page("overlay"));
  auto kept = js("overlay", "return localStorage.getItem('quillmar-expanded-view');");
  ASSERT_TRUE(kept) << kept.error().message();
  EXPECT_EQ(*kept, "\"false\"");
}

// The desktop program's environment as a user's session gives it, with a home in `box`
// and a session bus of the test's own: the program owns its name there, and a program
// of a test running beside this one must not find it.
std::map<std::string, std::string> program_env(const testing::Sandbox& box,
                                               const testing::SessionBus& bus) {
  std::filesystem::create_directories(box / "tmp");
  std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"},
                                            {"HOME", box.path().string()},
                                            {"XDG_CONFIG_HOME", (box / "config").string()},
                                            {"XDG_DATA_HOME", (box / "data").string()},
                                            {"XDG_CACHE_HOME", (box / "cache").string()},
                                            {"TMPDIR", (box / "tmp").string()},
                                            {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                            {"QUILLMAR_LOG", "info"},
                                            {"QUILLMAR_LOG_STYLE", "never"}};
  for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
    if (const char* value = std::getenv(name))
      env[name] = value;
  }
  return env;
}

// The desktop program as a user starts it: it shows the overlay at start, and a
// session that ends (SIGTERM), a Ctrl-C (SIGINT) or a closed terminal (SIGHUP) ends it
// as the tray's Quit does. GTK and GLib report no fault on the way (no critical at
// the first show of the overlay).
TEST(DesktopProgramTest, QuitSignalsEndItWithZeroAndItsFirstShowIsClean) {
  for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    testing::Sandbox box;
    testing::SessionBus bus(box.path());
    ASSERT_FALSE(bus.address().empty()) << bus.output();
    testing::ChildProcess program(QUILLMAR_DESKTOP_PROGRAM, {}, program_env(box, bus));
    ASSERT_TRUE(program.wait_for_output("Showing overlay on startup")) << program.output();
    ASSERT_TRUE(program.wait_for_output("Autostart setting applied")) << program.output();
    // Time for the first show to reach the display.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    program.signal(signo);
    EXPECT_EQ(program.wait(), 0) << program.output();
    const std::string output = program.output();
    EXPECT_NE(output.find("Received " + platform::signal_name(signo) + ", quitting"),
              std::string::npos)
        << output;
    // Gdk-CRITICAL, Gtk-CRITICAL, GLib-GObject-CRITICAL, WebKit's own, and the like.
    EXPECT_EQ(output.find("CRITICAL **"), std::string::npos) << output;
    EXPECT_TRUE(std::filesystem::is_empty(box / "tmp"));
  }
}

// A first program running on a session bus of its own, for the second start to meet.
class SecondStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().empty()) << bus.output();
    first.emplace(QUILLMAR_DESKTOP_PROGRAM, std::vector<std::string>{}, env);
    ASSERT_TRUE(first->wait_for_output("Showing overlay on startup")) << first->output();
  }

  testing::Sandbox box;
  testing::SessionBus bus{box.path()};
  const std::map<std::string, std::string> env = program_env(box, bus);
  std::optional<testing::ChildProcess> first;
};

// One program per user: a second start shows the running program's overlay (closed to
// the tray before, as the close button does) and ends with 0, and the first runs on.
TEST_F(SecondStartTest, ASecondStartShowsTheRunningProgramsOverlayAndEndsWithZero) {
  X11Windows x11;
  ASSERT_TRUE(x11.connected());
  unsigned long overlay = 0;
  ASSERT_TRUE(testing::wait_for(
      [&] {
        overlay = x11.find(first->pid(), "Quillmar");
        return overlay != 0 && x11.viewable(overlay);
      },
      std::chrono::seconds(20)))
      << first->output();
  x11.request_close(overlay);
  ASSERT_TRUE(testing::wait_for([&] { return !x11.viewable(overlay); })) << first->output();

  testing::ChildProcess second(QUILLMAR_DESKTOP_PROGRAM, {}, env);
  EXPECT_EQ(second.wait(), 0) << second.output();
  EXPECT_NE(second.output().find("Quillmar is already running: showing its overlay"),
            std::string::npos)
      << second.output();
  EXPECT_TRUE(testing::wait_for([&] { return x11.viewable(overlay); })) << first->output();
  EXPECT_TRUE(first->wait_for_output("Started again: showing the overlay")) << first->output();

  EXPECT_FALSE(first->wait(std::chrono::milliseconds(0))) << "the first runs on";
  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->output();
}

// A running program that does not answer (stopped, or its loop hung) holds a second
// start up for a few seconds only, not for D-Bus's 25 s: the second says so, and as
// the data folder is the running one's, it is refused.
TEST_F(SecondStartTest, ASecondStartWhoseRunningProgramDoesNotAnswerSaysSoAndIsRefused) {
  first->signal(SIGSTOP);

  testing::ChildProcess second(QUILLMAR_DESKTOP_PROGRAM, {}, env);
  const auto status = second.wait();
  first->signal(SIGCONT);
  ASSERT_TRUE(status) << second.output();
  EXPECT_EQ(*status, 101) << second.output();
  const std::string output = second.output();
  EXPECT_NE(output.find("The running Quillmar (bus name com.quillmar.desktop, process " +
                        std::to_string(first->pid()) + ") did not answer within 5 s"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("is in use by another running Quillmar"), std::string::npos) << output;
  EXPECT_EQ(output.find("No session bus"), std::string::npos) << output;

  first->signal(SIGTERM);
  EXPECT_EQ(first->wait(), 0) << first->output();
}

}  // namespace
}  // namespace quillmar::hosts::gtk
