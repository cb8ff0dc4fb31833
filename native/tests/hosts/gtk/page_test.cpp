/*
 * Tests the probe pages and the program's embedded pages in real WebKitGTK windows through
 * GtkFixture. The tests check that pages run under the content security policy without violations
 * or script errors. They also check that commands and events travel between page and core with the
 * sending web view's label, that plugin commands are checked against the window's permissions, and
 * that navigation away and new windows are refused. Each test calls start() before anything else,
 * since every other call uses the core and platform it builds.
 */
#include <map>

#include <gtest/gtest.h>

#include "gtk_fixture.h"
#include "shell/embedded.h"
#include "support/json.h"

namespace quillmar::hosts::gtk {
namespace {

using support::json::Json;

class PageTest : public GtkFixture {
 protected:
  // The window is created through the core like any other. An ASSERT failure returns only from
  // open().
  void open(const std::string& label, const std::string& page) {
    shell::WindowConfig config;
    config.label = label;
    config.url = page;
    ASSERT_TRUE(core->create_window(config));
  }

  // Retries while a document replaces the last one (a page that forwards).
  support::Result<std::string> js_when_ready(const std::string& label, const std::string& body) {
    // Starts as a failure, so the last error is returned when all attempts fail: at least 20
    // pauses of 50 ms, plus each js() wait.
    support::Result<std::string> result = support::fail("never ran");
    for (int attempt = 0; attempt < 20; ++attempt) {
      result = js(label, body);
      if (result)
        return result;
      run_for(std::chrono::milliseconds(50));
    }
    return result;
  }
};

TEST_F(PageTest, ProbePageRunsItsScriptsAndStylesUnderThePolicy) {
  start();
  open("probe", "probe.html");
  watch_violations("probe", "probe.html");
  // The count starts at the watch's reload, so 1 means the watched document has loaded.
  ASSERT_TRUE(run_until([&] { return finished_loads("probe") >= 1; }));

  // Script file, module script, inline script (by its hash), style element (by its
  // nonce), style attribute and data: image all take effect.
  auto state = js("probe",
                  "const width = (id) => getComputedStyle(document.getElementById(id)).width;"
                  "const image = document.getElementById('data-image');"
                  "await image.decode();"
                  "return [window.probe.inlineRan, window.probe.moduleRan,"
                  "        width('styled-by-element'), width('styled-by-attribute'),"
                  "        image.naturalWidth, typeof window.__QUILLMAR__];");
  ASSERT_TRUE(state) << state.error().message();
  // The 1 is the data: image's natural width, read after decode(), so the image was allowed and
  // decoded.
  EXPECT_EQ(Json::parse(*state), Json::parse(R"([true, true, "17px", "23px", 1, "object"])"));
  EXPECT_TRUE(violations("probe").empty()) << violations("probe").front();
}

TEST_F(PageTest, APolicyViolationIsReported) {
  // The control for the tests that expect none: the policy is sent and enforced.
  start();
  open("refused", "violation.html");
  watch_violations("refused", "violation.html");
  ASSERT_TRUE(run_until([&] { return !violations("refused").empty(); }));
  // The blocked image's directive and URL, in the reporter's "directive URI" form.
  EXPECT_EQ(violations("refused").front(), "img-src https://example.invalid/refused.png");
}

TEST_F(PageTest, EveryPageOfTheProgramLoadsWithoutViolations) {
  start(shell::embedded_asset_table());
  std::vector<std::string> pages;
  // Keys begin with a slash, which substr(1) drops to give the name open() takes; e.g.
  // "/settings.html" becomes "settings.html".
  for (const auto& [key, body] : core->context().assets.assets) {
    if (key.ends_with(".html"))
      pages.push_back(key.substr(1));
  }
  ASSERT_FALSE(pages.empty());
  for (const auto& page : pages) {
    SCOPED_TRACE(page);
    // The page's index, taken from its address in pages, gives each window a distinct label such
    // as "page-0".
    const std::string label = "page-" + std::to_string(&page - pages.data());
    open(label, page);
    watch_violations(label, page);
    ASSERT_TRUE(run_until([&] { return finished_loads(label) >= 1; }));
    // A page that forwards replaces its document, and js() can fail while the new one loads.
    auto kind = js_when_ready(label, "return typeof window.__QUILLMAR__;");
    ASSERT_TRUE(kind) << kind.error().message();
    EXPECT_EQ(*kind, "\"object\"");
    EXPECT_TRUE(violations(label).empty()) << violations(label).front();
  }
}

// The settings, upload and update pages in their own windows, with the commands they
// call at start answered as the program would: each runs its start under the policy
// without a script error.
TEST_F(PageTest, TheSettingsUploadAndUpdatePagesStartCleanly) {
  // JSON text, parsed at each call. A command not listed makes the handler return false, so the
  // core reports it as not found.
  static const std::map<std::string, std::string> kAnswers = {
      {"get_settings",
       R"({"autoUploadEnabled": true, "liveAnalysisEnabled": false, "uploadPrivacy": "guild",
           "sharedGuildIds": ["g-1"], "raidGracePeriodMinutes": 30, "wowDirectory": null,
           "launchAtStartup": true, "notificationsEnabled": true, "notifyOnRunComplete": true,
           "notifyOnUploadSuccess": true, "notifyOnUploadFailure": false, "overlayOpacity": 0.4,
           "minimizeToTray": false, "closeToTray": true})"},
      {"detect_wow_installations",
       R"([{"basePath": "C:\\WoW", "flavor": "retail", "logsDir": "C:\\WoW\\_retail_\\Logs"}])"},
      {"get_my_guilds",
       R"([{"guildId": "g-1", "region": "eu", "realmSlug": "argent-dawn", "guildName": "Night Watch",
            "characterCount": 1, "characterNames": ["Ann"]}])"},
      {"check_for_updates_detailed",
       R"({"available": true, "version": "1.6.0", "notes": "Faster.", "current_version": "1.5.4"})"},
  };
  start(shell::embedded_asset_table(), [this](shell::CommandCall& call) {
    commands.push_back({call.name, call.window_label, ""});
    const auto answer = kAnswers.find(call.name);
    if (answer == kAnswers.end())
      return false;
    call.respond(shell::CommandReply::success(support::json::Ordered::parse(answer->second)));
    return true;
  });

  // last_command is the command whose arrival from this window ends the first wait; started is
  // page code that returns true once the start's results are shown.
  struct Case {
    std::string label;
    std::string page;
    std::string last_command;
    std::string started;  // true once the page shows what its start fetched
  };
  const std::vector<Case> cases = {
      {"settings", "settings.html", "get_my_guilds",
       "return document.getElementById('app-version').textContent === 'v1.5.4'"
       "    && document.getElementById('detected-flavors').textContent === 'Found: Retail'"
       "    && document.getElementById('guild-list').children.length === 1;"},
      {"upload", "upload.html", "get_my_guilds",
       "return !document.getElementById('guild-section').classList.contains('hidden');"},
      {"update", "update.html", "check_for_updates_detailed",
       "return document.getElementById('header-title').textContent === 'Update Available'"
       "    && document.getElementById('current-version').textContent === 'v1.5.4';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    open(c.label, c.page);
    watch_violations(c.label, c.page);
    // Filtered by window: invoked() returns calls from every window, and settings and upload both
    // end with get_my_guilds.
    ASSERT_TRUE(run_until([&] {
      for (const auto& command : invoked(c.last_command)) {
        if (command.window == c.label)
          return true;
      }
      return false;
    }));
    ASSERT_TRUE(run_until([&] {
      auto started = js(c.label, c.started);
      return started && *started == "true";
    }));
    // Whatever the start does after its last command has run by now.
    run_for(std::chrono::milliseconds(300));
    // Each message after << is built only on failure, so front() is called only on a non-empty
    // list.
    EXPECT_TRUE(violations(c.label).empty()) << violations(c.label).front();
    EXPECT_TRUE(script_errors(c.label).empty()) << script_errors(c.label).front();
  }
}

TEST_F(PageTest, CommandsRoundTripWithTheLabelOfTheSendingWebView) {
  start();
  ASSERT_TRUE(wait_for_probe("overlay"));

  auto echoed = js(
      "overlay", "return await window.__QUILLMAR__.core.invoke('echo', {text: 'h\\u00e9', n: 2});");
  ASSERT_TRUE(echoed) << echoed.error().message();
  EXPECT_EQ(Json::parse(*echoed), Json::parse(R"({"n": 2, "text": "hé"})"));

  // The page cannot name another window: the label comes from the web view.
  auto raw = js("overlay",
                "window.__quillmarTransport.label = 'settings';"
                "return await window.webkit.messageHandlers.quillmar.postMessage("
                "    JSON.stringify({id: 7, cmd: 'echo', args: {}}));");
  ASSERT_TRUE(raw) << raw.error().message();
  // The raw reply is a JSON string that holds the JSON reply, so it is parsed twice. value is {}
  // because echo answers its empty args.
  EXPECT_EQ(Json::parse(Json::parse(*raw).get<std::string>()),
            Json::parse(R"({"type": "reply", "id": 7, "ok": true, "value": {}})"));
  // Both echoes, the invoked one and the raw one with the changed label, are recorded with the
  // overlay label.
  for (const auto& command : invoked("echo"))
    EXPECT_EQ(command.window, "overlay");

  auto unknown = js("overlay",
                    "try { await window.__QUILLMAR__.core.invoke('nope'); return 'answered'; }"
                    "catch (e) { return e; }");
  ASSERT_TRUE(unknown);
  // A false return from the default handler reaches the page as this rejection text.
  EXPECT_EQ(*unknown, "\"Command nope not found\"");

  auto version = js("overlay", "return await window.__QUILLMAR__.app.getVersion();");
  ASSERT_TRUE(version);
  EXPECT_EQ(*version, "\"1.5.4\"");
}

TEST_F(PageTest, PluginCommandsAreCheckedAgainstTheWindowOfTheWebView) {
  start();
  open("stranger", "probe.html");
  ASSERT_TRUE(wait_for_page("stranger"));
  auto refused = js("stranger",
                    "try { await window.__QUILLMAR__.app.getVersion(); return 'granted'; }"
                    "catch (e) { return e; }");
  ASSERT_TRUE(refused);
  // The "stranger" window's label is refused the app version command, while its own core.invoke of
  // echo below is answered.
  EXPECT_EQ(*refused, "\"Command plugin:app|version not allowed by ACL\"");
  auto own = js("stranger", "return await window.__QUILLMAR__.core.invoke('echo', {a: 1});");
  ASSERT_TRUE(own);
  EXPECT_EQ(Json::parse(*own), Json::parse(R"({"a": 1})"));
}

TEST_F(PageTest, EventsReachTheListeningPageInEmissionOrder) {
  start();
  ASSERT_TRUE(wait_for_probe("overlay"));
  // Three events are emitted in a row before the loop runs. The probe page answers each with
  // probe_received, which is recorded in arrival order.
  for (int n = 1; n <= 3; ++n)
    core->emit("probe-event", R"({"n":)" + std::to_string(n) + "}");
  ASSERT_TRUE(run_until([&] { return invoked("probe_received").size() == 3; }));
  const auto received = invoked("probe_received");
  for (int n = 1; n <= 3; ++n) {
    // The n-th recorded answer must carry the n-th payload, so position proves emission order.
    EXPECT_EQ(Json::parse(received[n - 1].args),
              Json::parse(R"({"payload": {"n": )" + std::to_string(n) + "}}"));
    EXPECT_EQ(received[n - 1].window, "overlay");
  }
}

TEST_F(PageTest, NavigationAwayFromThePagesAndNewWindowsAreRefused) {
  start();
  ASSERT_TRUE(wait_for_probe("overlay"));
  // Another origin, a file URL, and the app scheme with a host other than localhost.
  for (const std::string target :
       {"https://example.invalid/", "file:///etc/hostname", "quillmar://elsewhere/overlay.html"}) {
    SCOPED_TRACE(target);
    // The 300 ms pause gives a navigation time to start. Reading the overlay's own address
    // afterwards shows the page stayed.
    auto stayed = js("overlay", "location.href = '" + target +
                                    "';"
                                    "await new Promise((r) => setTimeout(r, 300));"
                                    "return location.href;");
    ASSERT_TRUE(stayed) << stayed.error().message();
    EXPECT_EQ(*stayed, "\"quillmar://localhost/overlay.html\"");
  }
  // The toplevel count is taken before window.open, which must return null. After a 200 ms run the
  // count must not have grown.
  const auto before = gtk_window_list_toplevels();
  const auto count = g_list_length(before);
  g_list_free(before);
  auto opened = js("overlay", "return window.open('quillmar://localhost/probe.html') === null;");
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, "true");
  run_for(std::chrono::milliseconds(200));
  const auto after = gtk_window_list_toplevels();
  EXPECT_EQ(g_list_length(after), count);
  g_list_free(after);
}

}  // namespace
}  // namespace quillmar::hosts::gtk
