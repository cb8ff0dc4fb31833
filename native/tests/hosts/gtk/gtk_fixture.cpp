/*
 * Implements the GTK test fixture. SetUp opens the X display. start() builds a GtkPlatform whose
 * environment points into the sandbox, then a shell core on that platform. Every wait pumps the
 * default GLib main context in run_until until a predicate holds or a deadline passes. js() runs
 * page code through WebKit's async call and waits on that loop for on_js_done. watch_violations
 * injects reporter scripts whose messages fill per-label maps that the accessors read. TearDown
 * drops the platform and the core, then waits for WebKit helper processes to exit before the
 * sandbox goes.
 */
#include "gtk_fixture.h"

#include <filesystem>
#include <sstream>
#include <thread>

#include <gdk/gdkx.h>
#include <unistd.h>

#include "hosts/gtk/glib_util.h"
#include "hosts/gtk/quirks.h"
#include "shell/context.h"
#include "support/files.h"
#include "support/json.h"

namespace quillmar::hosts::gtk {
namespace {

using support::json::Json;

// Must match both the messageHandlers member posted to in kViolationReporter and the signal detail
// connected in watch_violations, or no report arrives.
constexpr char kViolationHandler[] = "quillmarTestViolations";
constexpr char kViolationReporter[] =
    "document.addEventListener('securitypolicyviolation', (e) => {"
    "  window.webkit.messageHandlers.quillmarTestViolations.postMessage("
    "      e.violatedDirective + ' ' + e.blockedURI);"
    "});";

// Uncaught errors, unhandled rejections and console errors of the page, as text.
constexpr char kErrorHandler[] = "quillmarTestErrors";
// console.error is wrapped, not replaced, so after the report the original still writes to the
// console.
constexpr char kErrorReporter[] =
    "(() => {"
    "  const report = (text) =>"
    "      window.webkit.messageHandlers.quillmarTestErrors.postMessage(String(text));"
    "  window.addEventListener('error', (e) => report('error: ' + e.message));"
    "  window.addEventListener('unhandledrejection', (e) => report('rejection: ' + e.reason));"
    "  const consoleError = console.error.bind(console);"
    "  console.error = (...args) => {"
    "    report('console: ' + args.map(String).join(' '));"
    "    consoleError(...args);"
    "  };"
    "})();";

// Shared between js() and on_js_done: run_until polls done, and result is read only once done is
// true.
struct JsCall {
  bool done = false;
  support::Result<std::string> result;
};

// Runs on the default main loop while js() pumps it in run_until, and turns the call's value into
// JSON text.
void on_js_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<JsCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                          result, &error);
  // A null value means the call failed: the GError's message becomes the failure, or "no result"
  // when WebKit gave no error.
  if (value == nullptr) {
    call->result = support::fail(error != nullptr ? error->message : "no result");
    if (error != nullptr)
      g_error_free(error);
  } else {
    // Indent 0 gives compact text; a value JSON cannot express comes back null and is answered as
    // "undefined".
    gchar* json = jsc_value_to_json(value, 0);
    call->result = std::string(json != nullptr ? json : "undefined");
    g_free(json);
    g_object_unref(value);
  }
  // Set last, so the predicate in js() sees done only after result is filled.
  call->done = true;
}

// WebKit's helper processes started by this process: its network process writes the
// website data into the sandbox and may still be writing after the context is gone.
bool webkit_children_running() {
  // Processes are matched on parent pid, so only helpers started by this test process count.
  const std::string parent = std::to_string(::getpid());
  std::error_code ec;
  // The error_code form keeps a failure to open /proc from throwing; entries without a stat file
  // are skipped below.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const auto stat = support::read_file(entry.path() / "stat");
    if (!stat)
      continue;
    // "pid (comm) state ppid ...": the name may hold spaces and brackets.
    const auto close = stat->rfind(')');
    const auto open = stat->find('(');
    if (close == std::string::npos || open == std::string::npos)
      continue;
    // For "812 (WebKitNetworkPr) S 800 ...", the text after ')' reads as state "S" and ppid "800".
    std::istringstream rest(stat->substr(close + 1));
    std::string state;
    std::string ppid;
    rest >> state >> ppid;
    // Zombies ("Z") have already exited, so they are not counted. The name test compares the six
    // characters after '(' with "WebKit", so any process name starting with "WebKit" matches.
    if (ppid == parent && state != "Z" && stat->compare(open + 1, 6, "WebKit") == 0)
      return true;
  }
  return false;
}

}  // namespace

// The backend preference is set before gtk_init_check opens the display; xid() relies on an X11
// window.
void GtkFixture::SetUp() {
  quirks::prefer_x11_backend();
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr))
      << "these tests need an X display: run them under xvfb-run";
}

// The platform goes before the core it was attached to. The 20 ms run lets the main loop handle
// what their teardown left queued before helper processes are polled.
void GtkFixture::TearDown() {
  platform.reset();
  core.reset();
  run_for(std::chrono::milliseconds(20));
  // Otherwise the sandbox can be removed while WebKit still writes into it.
  run_until([] { return !webkit_children_running(); }, std::chrono::seconds(10));
}

// Order matters: platform, then core on it, then attach, then start. An ASSERT failure here
// returns only from start(), not from the calling test.
void GtkFixture::start(shell::AssetTable table, shell::InvokeHandler invoke) {
  if (!invoke) {
    // Records every call, answered or not, in commands, which wait_for_probe and invoked() search.
    // Returning false makes the core report the command as not found.
    invoke = [this](shell::CommandCall& call) {
      // Payloads that are not JSON are recorded with empty args.
      const auto* args = std::get_if<Json>(&call.payload);
      commands.push_back({call.name, call.window_label, args != nullptr ? args->dump() : ""});
      if (call.name == "echo") {
        call.respond(shell::CommandReply::success(args != nullptr ? support::json::Ordered(*args)
                                                                  : nullptr));
        return true;
      }
      if (call.name.starts_with("probe_")) {
        call.respond(shell::CommandReply::success(nullptr));
        return true;
      }
      return false;
    };
  }
  GtkPlatformOptions options;
  const auto home = sandbox.path();
  // Only these three variables have values, all inside the sandbox, so the platform's data and
  // temporary files land where TearDown waits for WebKit; any other name reads as unset.
  options.env = [home](const std::string& name) -> std::optional<std::string> {
    if (name == "HOME")
      return home.string();
    if (name == "XDG_DATA_HOME")
      return (home / "data").string();
    if (name == "TMPDIR")
      return home.string();
    return std::nullopt;
  };
  platform = std::make_unique<GtkPlatform>(std::move(options));
  core = shell::Core::create(
      std::make_shared<const shell::AppContext>(shell::build_app_context(std::move(table))),
      *platform, std::move(invoke));
  platform->attach(core);
  ASSERT_TRUE(core->start(nullptr));
}

// Takes one non-blocking iteration at a time and sleeps 2 ms when nothing was pending, so the loop
// does not spin. done is checked before the clock, so a predicate that already holds returns true
// even with a zero deadline.
bool GtkFixture::run_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    if (!g_main_context_iteration(nullptr, FALSE))
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

void GtkFixture::run_for(std::chrono::milliseconds duration) {
  // A predicate that never holds turns run_until into a timed pump; its false result is dropped.
  run_until([] { return false; }, duration);
}

// The body runs as an async function, so it may await and must return its value.
support::Result<std::string> GtkFixture::js(const std::string& label, const std::string& body) {
  WebKitWebView* view = platform->web_view(label);
  if (view == nullptr)
    return support::fail("no window " + label);
  // Left to the callback when the wait times out: it may still come.
  auto* call = new JsCall;
  webkit_web_view_call_async_javascript_function(view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                 nullptr, &on_js_done, call);
  if (!run_until([call] { return call->done; }))
    return support::fail("the page did not answer in time");
  // Reached only after on_js_done has run, so no later callback can touch call once it is deleted.
  auto result = std::move(call->result);
  delete call;
  return result;
}

// Each try is itself a bounded js() call, so a failing call during navigation just counts as not
// ready. The answer is JSON text, hence the quotes around quillmar:object.
bool GtkFixture::wait_for_page(const std::string& label) {
  return run_until([&] {
    auto kind = js(label, "return location.protocol + typeof window.__QUILLMAR__;");
    return kind && *kind == "\"quillmar:object\"";
  });
}

// Depends on commands being recorded; with a custom invoke handler that does not push to commands,
// this wait runs until its deadline.
bool GtkFixture::wait_for_probe(const std::string& label) {
  return run_until([&] {
    for (const auto& command : commands) {
      if (command.name == "probe_listening" && command.window == label)
        return true;
    }
    return false;
  });
}

// Copies in arrival order; the list is empty when the name never came.
std::vector<InvokedCommand> GtkFixture::invoked(const std::string& name) const {
  std::vector<InvokedCommand> found;
  for (const auto& command : commands) {
    if (command.name == name)
      found.push_back(command);
  }
  return found;
}

// watches_ owns each Watch, so its address stays valid as signal user data for the fixture's life.
// Handlers are connected and registered, and scripts added, before the page is loaded again, so
// the reporters run in its first watched document.
void GtkFixture::watch_violations(const std::string& label, const std::string& page) {
  WebKitWebView* view = platform->web_view(label);
  ASSERT_NE(view, nullptr) << label;
  auto* watch = watches_.emplace_back(std::make_unique<Watch>(Watch{this, label})).get();
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(
      content, "script-message-received::quillmarTestViolations",
      as_callback([](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        watch->fixture->violations_[watch->label].emplace_back(text);
        g_free(text);
      }),
      watch);
  // Registering creates window.webkit.messageHandlers.quillmarTestViolations, through which the
  // reporter posts.
  webkit_user_content_manager_register_script_message_handler(content, kViolationHandler);
  g_signal_connect(
      content, "script-message-received::quillmarTestErrors",
      as_callback([](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
        auto* watch = static_cast<Watch*>(data);
        gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
        watch->fixture->script_errors_[watch->label].emplace_back(text);
        g_free(text);
      }),
      watch);
  webkit_user_content_manager_register_script_message_handler(content, kErrorHandler);
  // Injected into the top frame at document start, so the scripts run before the page's own.
  for (const char* source : {kViolationReporter, kErrorReporter}) {
    WebKitUserScript* script =
        webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Counts finished loads per label; tests poll this to know that the reload has completed.
  g_signal_connect(view, "load-changed",
                   as_callback([](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     auto* watch = static_cast<Watch*>(data);
                     if (event == WEBKIT_LOAD_FINISHED)
                       ++watch->fixture->finished_loads_[watch->label];
                   }),
                   watch);
  // The added scripts only run in documents loaded from now on, which is why the page is loaded
  // again.
  webkit_web_view_load_uri(view, page_url(page).c_str());
}

std::vector<std::string> GtkFixture::violations(const std::string& label) const {
  const auto it = violations_.find(label);
  return it == violations_.end() ? std::vector<std::string>() : it->second;
}

std::vector<std::string> GtkFixture::script_errors(const std::string& label) const {
  const auto it = script_errors_.find(label);
  return it == script_errors_.end() ? std::vector<std::string>() : it->second;
}

int GtkFixture::finished_loads(const std::string& label) const {
  const auto it = finished_loads_.find(label);
  return it == finished_loads_.end() ? 0 : it->second;
}

// The window must be realised: before that, gtk_widget_get_window has no GdkWindow to take an id
// from.
unsigned long GtkFixture::xid(GtkWindow* window) {
  return GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window)));
}

// Searches PATH for argv[0], captures standard output only (standard error is inherited) and waits
// for the tool to end. A spawn failure adds a non-fatal test failure and answers an empty string.
// A tool that runs but exits with an error status still answers its output.
std::string GtkFixture::run_tool(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  gchar* out = nullptr;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, nullptr, &error)) {
    std::string message = error != nullptr ? error->message : "spawn failed";
    g_clear_error(&error);
    ADD_FAILURE() << argv.front() << ": " << message;
    return {};
  }
  std::string text = out != nullptr ? out : "";
  g_free(out);
  return text;
}

}  // namespace quillmar::hosts::gtk
