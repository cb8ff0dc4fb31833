/*
 * Implements the built-in plugin commands a page can call, dispatched by their
 * "plugin:<name>|<command>" key through a fixed table of handler functions. Each handler receives
 * a Request that bundles the Core, the caller, the JSON arguments and the responder. Handlers read
 * arguments through arg(), which already fails the call when one is missing. They act on the
 * caller's own window, the Core or the Platform, and reply through ok, fail or answer. The dialog
 * and notification handlers copy the responder into a callback that replies later. The opener,
 * shell and fs commands are first checked against the scopes of the context's authority.
 */
#include "shell/plugins.h"

#include <filesystem>
#include <map>

#include "shell/command_args.h"
#include "shell/core.h"
#include "support/files.h"

namespace quillmar::shell {
namespace {

using support::json::Json;
using support::json::Ordered;
using Respond = std::function<void(CommandReply)>;

// The shell's own version, answered to pages that ask for it.
constexpr std::string_view kShellVersion = "1.0.0";
// Files the pages may read whole; larger ones are refused.
constexpr std::uintmax_t kMaxReadBytes = 16 * 1024 * 1024;

// Holds references that live only for the handler call, so a handler that replies later must copy
// `respond` itself.
struct Request {
  Core& core;
  const Caller& caller;
  std::string_view command;
  const Json& args;
  Respond& respond;

  const std::string& label() const { return caller.window_label; }

  void ok(Ordered value = nullptr) const { respond(CommandReply::success(std::move(value))); }
  void fail(std::string text) const { respond(CommandReply::failure(std::move(text))); }
  // Turns a Result into either an empty success or its error text.
  void answer(const Result<void>& result) const {
    if (result)
      ok();
    else
      fail(result.error().message());
  }

  // A required argument of the given JSON type; fails the call when it is missing.
  template <class T>
  std::optional<T> arg(std::string_view key) const {
    // On a wrong type or a missing key, the error text is sent as the reply. A handler must
    // therefore return at once on nullopt, because the call has already been answered.
    auto value = CommandArgs(std::string(command), args).get<T>(key);
    if (value)
      return std::move(*value);
    fail(std::move(value.error()));
    return std::nullopt;
  }
};

using Handler = void (*)(const Request&);

// ----- app -----

void app_version(const Request& r) {
  r.ok(r.core.context().package.version.to_string());
}
void app_name(const Request& r) {
  r.ok(r.core.context().package.name);
}
void app_identifier(const Request& r) {
  r.ok(r.core.context().config.identifier);
}
void app_shell_version(const Request& r) {
  r.ok(std::string(kShellVersion));
}

// ----- event -----

void event_listen(const Request& r) {
  // The listener is tied to the caller's label, and the reply is whatever core.listen returns.
  auto event = r.arg<std::string>("event");
  if (event)
    r.ok(r.core.listen(r.label(), std::move(*event)));
}

void event_unlisten(const Request& r) {
  auto event = r.arg<std::string>("event");
  if (!event)
    return;
  auto id = r.arg<std::uint64_t>("eventId");
  if (!id)
    return;
  r.core.unlisten(r.label(), *event, *id);
  r.ok();
}

// A missing payload is sent as "null"; otherwise the value is serialized, so {"payload": {"a": 1}}
// gives "{\"a\":1}".
std::string payload_text(const Json& args) {
  const auto it = args.find("payload");
  return it == args.end() ? "null" : it->dump();
}

void event_emit(const Request& r) {
  auto event = r.arg<std::string>("event");
  if (!event)
    return;
  // Without a target the event goes through emit's untargeted form, while emit_to below passes the
  // target label.
  r.core.emit(*event, payload_text(r.args));
  r.ok();
}

void event_emit_to(const Request& r) {
  auto target = r.arg<std::string>("target");
  if (!target)
    return;
  auto event = r.arg<std::string>("event");
  if (!event)
    return;
  r.core.emit(*event, payload_text(r.args), *target);
  r.ok();
}

// ----- window: always the calling page's own window -----

void window_set_size(const Request& r) {
  auto width = r.arg<double>("width");
  if (!width)
    return;
  auto height = r.arg<double>("height");
  if (!height)
    return;
  // An absent "type" counts as "Logical"; physical sizes are refused.
  if (r.args.value("type", std::string("Logical")) != "Logical")
    return r.fail("only logical sizes are supported");
  if (*width <= 0 || *height <= 0)
    return r.fail("a window size must be positive");
  r.answer(r.core.platform().set_window_size(r.label(), *width, *height));
}

void window_hide(const Request& r) {
  r.answer(r.core.platform().hide_window(r.label()));
}
void window_show(const Request& r) {
  r.answer(r.core.platform().show_window(r.label()));
}
void window_set_focus(const Request& r) {
  r.answer(r.core.platform().focus_window(r.label()));
}
void window_start_dragging(const Request& r) {
  r.answer(r.core.platform().start_dragging(r.label()));
}

void window_close(const Request& r) {
  // Asks the core to close the window, which goes through its close request, and answers success
  // at once, possibly before the window is gone.
  r.core.request_close(r.label());
  r.ok();
}

void window_toggle_maximize(const Request& r) {
  // An unknown window, or one that cannot be resized or maximized, gets a success reply with
  // nothing done.
  const auto* config = r.core.window(r.label());
  // A window the user may not resize is neither maximized nor restored.
  if (config == nullptr || !config->resizable || !config->maximizable)
    return r.ok();
  r.answer(r.core.platform().toggle_maximize(r.label()));
}

void window_is_visible(const Request& r) {
  auto visible = r.core.platform().is_window_visible(r.label());
  if (visible)
    r.ok(*visible);
  else
    r.fail(visible.error().message());
}

void window_title(const Request& r) {
  const auto* config = r.core.window(r.label());
  // An unknown window answers with an empty title.
  r.ok(config ? config->title : std::string());
}

// ----- dialog -----

std::optional<FileDialogOptions> dialog_options(const Request& r) {
  FileDialogOptions options;
  // Missing "options" means that all the defaults apply.
  const Json& given = r.args.contains("options") ? r.args["options"] : Json::object();
  // A value of the wrong JSON type, such as "multiple": "yes", throws here and becomes a failed
  // call.
  try {
    options.title = given.value("title", std::string());
    options.multiple = given.value("multiple", false);
    options.directory = given.value("directory", false);
    // A defaultPath that is not a string is ignored rather than refused.
    if (given.contains("defaultPath") && given["defaultPath"].is_string())
      options.default_path = given["defaultPath"].get<std::string>();
    for (const auto& filter : given.value("filters", Json::array())) {
      options.filters.push_back({filter.value("name", std::string()),
                                 filter.value("extensions", std::vector<std::string>())});
    }
  } catch (const Json::exception& e) {
    r.fail("invalid args `options` for command `" + std::string(r.command) + "`: " + e.what());
    return std::nullopt;
  }
  return options;
}

void dialog_open(const Request& r) {
  auto options = dialog_options(r);
  if (!options)
    return;
  const bool multiple = options->multiple;
  // `respond` is copied, because the picker answers after run_plugin_command has returned and its
  // parameter is gone.
  r.core.platform().pick_files(*options, [respond = r.respond, multiple](FileDialogAnswer chosen) {
    if (!chosen)
      return respond(CommandReply::failure(chosen.error().message()));
    // A cancel or an empty choice answers null, a multiple pick answers every path, and a single
    // pick answers only the first path.
    if (!*chosen || (*chosen)->empty())
      return respond(CommandReply::success(nullptr));
    if (multiple)
      return respond(CommandReply::success(**chosen));
    respond(CommandReply::success((*chosen)->front()));
  });
}

// ----- opener, shell, process, clipboard, notification -----

const Scope* scope_of(const Request& r, std::string_view plugin) {
  const auto& scopes = r.core.context().authority.scopes;
  const auto it = scopes.find(plugin);
  // nullptr when the capability gave this plugin no scope, which the callers treat as refusing
  // everything.
  return it == scopes.end() ? nullptr : &it->second;
}

bool url_allowed(const Request& r, const std::string& url) {
  // The shell's open operation is bounded by the same addresses as the opener.
  const Scope* scope = scope_of(r, "opener");
  return scope != nullptr && url_in_scope(*scope, url);
}

void opener_open_url(const Request& r) {
  auto url = r.arg<std::string>("url");
  if (!url)
    return;
  if (!url_allowed(r, *url))
    return r.fail("Not allowed to open url " + *url);
  r.answer(r.core.platform().open_url(*url));
}

void shell_open(const Request& r) {
  auto path = r.arg<std::string>("path");
  if (!path)
    return;
  // The path is checked against the opener's address patterns, where '*' crosses '/', so a file
  // path must be listed there to open.
  if (!url_allowed(r, *path))
    return r.fail("Not allowed to open " + *path);
  r.answer(r.core.platform().shell_open(*path));
}

void process_restart(const Request& r) {
  r.answer(r.core.platform().relaunch());
}

void process_exit(const Request& r) {
  const auto it = r.args.find("code");
  // Only an integer code counts; a missing code or one such as 3.5 gives 0.
  const int code = it != r.args.end() && it->is_number_integer() ? it->get<int>() : 0;
  // No reply is sent here.
  r.core.exit(code);
}

void clipboard_write_text(const Request& r) {
  auto text = r.arg<std::string>("text");
  if (text)
    r.answer(r.core.platform().write_clipboard_text(*text));
}

void notification_is_permission_granted(const Request& r) {
  // Both notification permission queries answer fixed values without asking the platform.
  r.ok(true);
}
void notification_request_permission(const Request& r) {
  r.ok("granted");
}

void notification_notify(const Request& r) {
  // The notification fields are read from "options" when present, and otherwise from the arguments
  // themselves.
  const Json& options = r.args.contains("options") ? r.args["options"] : r.args;
  if (!options.is_object() || !options.contains("title") || !options["title"].is_string())
    return r.fail("a notification needs a title");
  // A missing or non-string body becomes empty.
  const std::string body = options.contains("body") && options["body"].is_string()
                               ? options["body"].get<std::string>()
                               : std::string();
  r.core.platform().show_notification(options["title"].get<std::string>(), body,
                                      [respond = r.respond](Result<void> shown) {
                                        if (shown)
                                          respond(CommandReply::success(nullptr));
                                        else
                                          respond(CommandReply::failure(shown.error().message()));
                                      });
}

// ----- fs: bounded by the file-system scope -----

std::optional<std::filesystem::path> scoped_path(const Request& r) {
  auto path = r.arg<std::string>("path");
  if (!path)
    return std::nullopt;
  const Scope* scope = scope_of(r, "fs");
  // If the app-data folder is unknown, every path is refused.
  auto app_data = r.core.platform().app_data_dir();
  std::error_code ec;
  // Symbolic links are followed first, so a link cannot reach outside the scope.
  auto resolved = std::filesystem::weakly_canonical(std::filesystem::path(*path), ec);
  // If resolution fails, the given path is used as written; path_in_scope still normalizes it and
  // refuses it if it is relative.
  if (ec)
    resolved = std::filesystem::path(*path);
  // A missing scope, an unknown app-data folder and an out-of-scope path all give the same reply.
  if (scope == nullptr || !app_data || !path_in_scope(*scope, resolved, *app_data)) {
    r.fail("forbidden path: " + *path);
    return std::nullopt;
  }
  // Callers use the resolved path, not the text the page sent.
  return resolved;
}

void fs_exists(const Request& r) {
  auto path = scoped_path(r);
  if (!path)
    return;
  std::error_code ec;
  // The error_code overload turns failures such as a denied stat into false.
  r.ok(std::filesystem::exists(*path, ec));
}

void fs_read(const Request& r) {
  auto path = scoped_path(r);
  if (!path)
    return;
  std::error_code ec;
  // The size is checked before reading, so a file over 16 MiB (16,777,216 bytes) is refused
  // unread, while one of exactly that size is read.
  const auto size = std::filesystem::file_size(*path, ec);
  if (ec)
    return r.fail(ec.message());
  if (size > kMaxReadBytes)
    return r.fail("file too large to read: " + path->string());
  auto data = support::read_file(*path);
  if (!data)
    return r.fail("failed to read " + path->string() + ": " + data.error().message());
  r.ok(Ordered(std::vector<std::uint8_t>(data->begin(), data->end())));
}

const std::map<std::string_view, Handler>& handlers() {
  // A function-local static is built once, on first use; its string_view keys refer to string
  // literals.
  static const std::map<std::string_view, Handler> kHandlers = {
      {"plugin:app|version", app_version},
      {"plugin:app|name", app_name},
      {"plugin:app|identifier", app_identifier},
      {"plugin:app|shell_version", app_shell_version},
      {"plugin:event|listen", event_listen},
      {"plugin:event|unlisten", event_unlisten},
      {"plugin:event|emit", event_emit},
      {"plugin:event|emit_to", event_emit_to},
      {"plugin:window|set_size", window_set_size},
      {"plugin:window|hide", window_hide},
      {"plugin:window|show", window_show},
      {"plugin:window|set_focus", window_set_focus},
      {"plugin:window|close", window_close},
      {"plugin:window|start_dragging", window_start_dragging},
      {"plugin:window|internal_toggle_maximize", window_toggle_maximize},
      {"plugin:window|is_visible", window_is_visible},
      {"plugin:window|title", window_title},
      {"plugin:dialog|open", dialog_open},
      {"plugin:opener|open_url", opener_open_url},
      {"plugin:shell|open", shell_open},
      {"plugin:process|restart", process_restart},
      {"plugin:process|exit", process_exit},
      {"plugin:clipboard-manager|write_text", clipboard_write_text},
      {"plugin:notification|is_permission_granted", notification_is_permission_granted},
      {"plugin:notification|request_permission", notification_request_permission},
      {"plugin:notification|notify", notification_notify},
      {"plugin:fs|exists", fs_exists},
      {"plugin:fs|read", fs_read},
  };
  return kHandlers;
}

}  // namespace

void run_plugin_command(Core& core, const Caller& caller, std::string_view command,
                        const Json& args, Respond respond) {
  const auto it = handlers().find(command);
  if (it == handlers().end()) {
    // Commands missing from the table fail with "<command> is not supported".
    respond(CommandReply::failure(std::string(command) + " is not supported"));
    return;
  }
  // The Request refers to the local `respond`, which is why the handlers that reply later copy it.
  it->second(Request{core, caller, command, args, respond});
}

}  // namespace quillmar::shell
