// The overlay page in WebKitGTK: it loads under the policy without a violation or a
// script error, and a screenshot of it goes with the test's output.
#include <filesystem>
#include <iostream>

#include <gtest/gtest.h>

#include "gtk_fixture.h"
#include "hosts/gtk/glib_util.h"
#include "shell/embedded.h"
#include "support/json.h"

namespace quillmar::hosts::gtk {
namespace {

using support::json::Json;
using support::json::Ordered;

// Must match the messageHandlers member in kErrorReporter and the signal detail connected in
// watch_errors.
constexpr char kErrorHandler[] = "quillmarTestErrors";
// Runs before the page's scripts: uncaught errors, unhandled rejections and console
// errors all reach the test.
constexpr char kErrorReporter[] =
    "(() => {"
    "  const report = (text) =>"
    "      window.webkit.messageHandlers.quillmarTestErrors.postMessage(String(text));"
    "  window.addEventListener('error', (e) => report('error: ' + e.message));"
    "  window.addEventListener('unhandledrejection', (e) => report('rejection: ' + e.reason));"
    "  const consoleError = console.error.bind(console);"
    "  console.error = (...args) => { report('console: ' + args.join(' ')); consoleError(...args); "
    "};"
    "})();";

// The program's answers to the overlay, for a signed-in user whose game does not run
// (the watcher's status aside).
std::optional<Ordered> answer(const std::string& command, const Ordered& status) {
  // Each answer is a fixed value. status comes in as an argument, so the test can change what
  // get_watcher_status answers between polls.
  if (command == "get_settings")
    return Ordered{{"overlayOpacity", 0.4}, {"autoUploadEnabled", true}};
  if (command == "get_auth_state")
    return Ordered{{"is_authenticated", true}};
  if (command == "is_wow_running" || command == "is_dev_mode")
    return Ordered(false);
  if (command == "auto_start_log_watching")
    return Ordered(nullptr);
  if (command == "get_watcher_status")
    return status;
  // Unknown commands get nullopt, which the handler turns into false, so the core reports them as
  // not found.
  return std::nullopt;
}

// Filled by the snapshot callback. When surface is set, the reader owns it and must destroy it.
struct Snapshot {
  bool done = false;
  std::string error;
  cairo_surface_t* surface = nullptr;
};

class OverlayPageTest : public GtkFixture {
 protected:
  // The handler reads the status member at every call, so assigning status later changes the next
  // poll's answer. Every call is recorded with empty args.
  void start_overlay() {
    start(shell::embedded_asset_table(), [this](shell::CommandCall& call) {
      commands.push_back({call.name, call.window_label, ""});
      auto value = answer(call.name, status);
      if (!value)
        return false;
      call.respond(shell::CommandReply::success(std::move(*value)));
      return true;
    });
  }

  // Reports the page's script errors from its next document on.
  void watch_errors(const std::string& label) {
    WebKitUserContentManager* content =
        webkit_web_view_get_user_content_manager(platform->web_view(label));
    // errors, a fixture member, is the signal user data, so messages arriving after this call
    // still have a live vector to append to.
    g_signal_connect(
        content, "script-message-received::quillmarTestErrors",
        as_callback([](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
          static_cast<std::vector<std::string>*>(data)->emplace_back(text);
          g_free(text);
        }),
        &errors);
    // Registered after the signal is connected, so no message can arrive before it is handled.
    webkit_user_content_manager_register_script_message_handler(content, kErrorHandler);
    WebKitUserScript* script =
        webkit_user_script_new(kErrorReporter, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // Writes what the web view shows to `path` as PNG.
  support::Result<void> screenshot(const std::string& label, const std::filesystem::path& path) {
    Snapshot snapshot;
    // Captures the visible region only. The callback fills snapshot on the main loop, which the
    // run_until below pumps.
    webkit_web_view_get_snapshot(
        platform->web_view(label), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
        nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
          auto* shot = static_cast<Snapshot*>(data);
          GError* error = nullptr;
          shot->surface =
              webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
          // On failure the surface stays null and the message is kept for the failure text.
          if (error != nullptr) {
            shot->error = error->message;
            g_error_free(error);
          }
          shot->done = true;
        },
        &snapshot);
    if (!run_until([&] { return snapshot.done; }))
      return support::fail("no snapshot in time");
    if (snapshot.surface == nullptr)
      return support::fail("no snapshot: " + snapshot.error);
    // The surface is destroyed whether or not the PNG was written; cairo_status_to_string names
    // any write failure.
    const auto status = cairo_surface_write_to_png(snapshot.surface, path.c_str());
    cairo_surface_destroy(snapshot.surface);
    if (status != CAIRO_STATUS_SUCCESS)
      return support::fail(std::string("cannot write the PNG: ") + cairo_status_to_string(status));
    return {};
  }

  std::vector<std::string> errors;
  Ordered status = {{"hasAdvancedLogging", true},
                    {"isPaused", false},
                    {"lastActivitySecs", 4},
                    {"state", "idle"}};
};

TEST_F(OverlayPageTest, LoadsWithoutViolationsOrScriptErrorsAndShowsTheSignedInView) {
  start_overlay();
  watch_errors("overlay");
  // Reloads overlay.html after watch_errors added its reporter, so both reporters see the first
  // watched document.
  watch_violations("overlay", "overlay.html");
  ASSERT_TRUE(core->platform().show_window("overlay"));

  // Start-up has ended once the activity log holds its first line, and the first
  // poll has shown the waiting display.
  const auto read = [&](const std::string& body) {
    // A failure becomes "(message)", which never equals an expected JSON answer, so the predicates
    // keep polling.
    auto value = js("overlay", body);
    return value ? *value : "(" + value.error().message() + ")";
  };
  // On time-out the page's visible text is printed to show where start-up stopped.
  ASSERT_TRUE(run_until([&] {
    return read("return document.querySelectorAll('.log-line').length;") == "1" &&
           read("return document.getElementById('expanded-status-text').textContent;") ==
               "\"Waiting - Waiting for WoW\"";
  })) << read("return document.body.innerText;");

  auto view = js("overlay",
                 "const $ = (id) => document.getElementById(id);"
                 "return [$('expanded-welcome').classList.contains('hidden'),"
                 "        $('login-screen').classList.contains('visible'),"
                 "        $('expanded-version').textContent,"
                 "        getComputedStyle($('expanded-welcome')).display,"
                 "        localStorage.getItem('quillmar-expanded-view')];");
  ASSERT_TRUE(view) << view.error().message();
  // In order: the welcome is not hidden, the login screen is not visible, the version, a flex
  // display, and the stored flag as the string "true", since localStorage holds strings.
  EXPECT_EQ(Json::parse(*view), Json::parse(R"([false, false, "v1.5.4", "flex", "true"])"));
  // The page's size request reached the window.
  ASSERT_TRUE(run_until([&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(platform->native_window("overlay"), &width, &height);
    // 400×280 is the window size the expanded view asks for.
    return width == 400 && height == 280;
  }));

  // QUILLMAR_TEST_OUTPUT_DIR is a compile-time definition; the directory is created when absent.
  const auto dir = std::filesystem::path(QUILLMAR_TEST_OUTPUT_DIR);
  std::filesystem::create_directories(dir);
  // An ASSERT inside the lambda returns only from the lambda. RecordProperty puts the path into
  // the test's report.
  const auto take = [&](const std::string& name) {
    // The dot's colour eases over 0.3 s.
    run_for(std::chrono::milliseconds(500));
    const auto png = dir / name;
    auto shot = screenshot("overlay", png);
    ASSERT_TRUE(shot) << shot.error().message();
    // Requires more than 1000 bytes of PNG output.
    EXPECT_GT(std::filesystem::file_size(png), 1000u);
    std::cout << "Screenshot of the overlay page: " << png.string() << std::endl;
    RecordProperty(name, png.string());
  };
  take("overlay-expanded.png");
  // The waiting display's dot is the muted grey, still.
  auto dot = js("overlay",
                "const dot = document.getElementById('expanded-status-dot');"
                "return [dot.className, getComputedStyle(dot).backgroundColor,"
                "        getComputedStyle(dot).animationName];");
  ASSERT_TRUE(dot) << dot.error().message();
  EXPECT_EQ(Json::parse(*dot),
            Json::parse(R"json(["expanded-status-dot idle", "rgb(137, 150, 169)", "none"])json"));

  // A raid being streamed: the compact bar with its line count.
  status = {{"currentEncounter", "Ulgrax the Devourer"},
            {"hasAdvancedLogging", true},
            {"isDungeon", false},
            {"isPaused", false},
            {"lastActivitySecs", 1},
            {"lineCount", 48213},
            {"state", "raid"},
            {"zoneName", "Nerub-ar Palace"}};
  ASSERT_TRUE(run_until([&] {
    // The line count of 48213 is expected on the page as "48.2K".
    return read("return document.getElementById('lines-count').textContent;") == "\"48.2K\"";
  }));
  ASSERT_TRUE(run_until([&] {
    int width = 0;
    int height = 0;
    gtk_window_get_size(platform->native_window("overlay"), &width, &height);
    // The compact bar asks for 360×58.
    return width == 360 && height == 58;
  }));
  take("overlay-compact.png");

  // The message after << is only built when the expectation fails, so front() is called only on a
  // non-empty list.
  EXPECT_TRUE(violations("overlay").empty()) << violations("overlay").front();
  EXPECT_TRUE(errors.empty()) << errors.front();
}

}  // namespace
}  // namespace quillmar::hosts::gtk
