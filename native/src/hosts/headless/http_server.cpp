#include "hosts/headless/http_server.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <future>
#include <optional>

#include <httplib.h>

#include "hosts/headless/deadline_server.h"
#include "shell/embedded.h"
#include "shell/protocol.h"
#include "support/logging.h"

namespace quillmar::hosts::headless {

// The test host's transport script, embedded at build time.
std::span<const shell::EmbeddedFile> transport_files();

namespace {

using support::json::Json;
using support::json::Ordered;

// Carries a window's token; window_for_token() turns it into the calling window's label.
constexpr const char* kWindowHeader = "X-Quillmar-Window";
constexpr const char* kControlHeader = "X-Quillmar-Control";
// Serves page_script_: the transport script followed by the core's page-object script.
constexpr const char* kPageScriptPath = "/__quillmar/page.js";

auto log() {
  return support::logger(support::targets::kShell);
}

// Each char goes through unsigned char because std::tolower is undefined for negative values.
// Lowercasing keeps the length, so offsets found in the result hold for the original markup.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// Escapes the characters that could end or break a double-quoted attribute: a label a"b becomes
// a&quot;b.
std::string escape_attribute(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void send_json(httplib::Response& res, const Ordered& value, int status = 200) {
  res.status = status;
  res.set_content(support::json::write(value), "application/json");
}

// Plain-text refusal; the reason is sent with a trailing newline.
void refuse(httplib::Response& res, int status, const std::string& why) {
  res.status = status;
  res.set_content(why + "\n", "text/plain; charset=utf-8");
}

// The status and reason for a request whose body or range this server does not take.
std::optional<std::pair<int, std::string>> refused_body_or_range(const httplib::Request& req) {
  // The order decides which refusal wins: encoding, then chunking, then length, then ranges.
  if (req.has_header("Content-Encoding"))
    return std::pair{415, "compressed request bodies are refused"};
  if (req.has_header("Transfer-Encoding"))
    return std::pair{411, "a request body needs a Content-Length"};
  if (req.has_header("Content-Length")) {
    const std::string text = req.get_header_value("Content-Length");
    std::uint64_t length = 0;
    // from_chars rejects signs, leading spaces and trailing text: "12 " fails on end, "-1" and an
    // empty value fail with an error, and a value beyond uint64 fails as out of range; each gets
    // 413.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    if (error != std::errc() || end != text.data() + text.size() ||
        length > shell::protocol::kMaxMessageBytes) {
      return std::pair{413, "a request body is at most " +
                                std::to_string(shell::protocol::kMaxMessageBytes) + " bytes"};
    }
  }
  // An absent Range header reads as an empty string with no comma; a single range such as
  // bytes=0-99 passes.
  if (req.get_header_value("Range").find(',') != std::string::npos)
    return std::pair{416, "multi-range requests are refused"};
  return std::nullopt;
}

}  // namespace

// Looks for the first "<head" followed by '>' or whitespace, so "<header>" is skipped, and inserts
// the script right after that tag's '>'. Example: in "<!doctype html><head>" the head starts at
// 15, its '>' is at 20, so the script goes in at 21.
std::string inject_page_script(const std::string& markup, const std::string& label) {
  const std::string element = "<script src=\"" + std::string(kPageScriptPath) +
                              "\" data-window=\"" + escape_attribute(label) + "\"></script>";
  const std::string folded = lower(markup);
  std::size_t at = 0;
  for (std::size_t head = folded.find("<head"); head != std::string::npos;
       head = folded.find("<head", head + 1)) {
    // head + 5 skips the five characters of "<head"; at the end of the markup next is '\0', which
    // passes neither test.
    const char next = head + 5 < folded.size() ? folded[head + 5] : '\0';
    if (next == '>' || std::isspace(static_cast<unsigned char>(next))) {
      at = folded.find('>', head);
      // A head tag with no closing '>' falls back to offset 0.
      at = at == std::string::npos ? 0 : at + 1;
      break;
    }
  }
  // Without a head, after the doctype (a script before it would change the mode).
  if (at == 0 && folded.starts_with("<!doctype")) {
    // Here the first '>' is the doctype's own, since the markup starts with it. With neither a
    // head nor a doctype, the script goes at offset 0, before everything.
    at = folded.find('>');
    at = at == std::string::npos ? 0 : at + 1;
  }
  std::string out = markup;
  out.insert(at, element);
  return out;
}

// page_script_ is built once here and served unchanged; the DeadlineServer is given the
// per-request time limit.
HttpServer::HttpServer(std::shared_ptr<shell::Core> core, HeadlessPlatform& platform,
                       std::string control_token, ServerLimits limits)
    : core_(std::move(core)),
      platform_(platform),
      control_token_(std::move(control_token)),
      page_script_(std::string(shell::embedded_file(transport_files(), "transport.js")) + "\n" +
                   core_->page_object_script()),
      limits_(limits),
      server_(std::make_unique<DeadlineServer>(limits.request_time)) {
  // Event streams hold a thread each for as long as their page lives.
  server_->new_task_queue = [workers = limits.workers] { return new httplib::ThreadPool(workers); };
  server_->set_keep_alive_timeout(limits.keep_alive.count());
  // cpp-httplib also caps the payload at the protocol's message size, besides the header check in
  // refused_body_or_range().
  server_->set_payload_max_length(shell::protocol::kMaxMessageBytes);
  // Routes are registered before start() binds and listens.
  routes();
}

HttpServer::~HttpServer() {
  stop();
}

// Only the loopback address is bound; port 0 asks for any free port, and the port actually bound
// is returned. port_ is set before listening starts because the Host check reads it.
shell::Result<std::uint16_t> HttpServer::start(std::uint16_t port) {
  if (port == 0) {
    const int bound = server_->bind_to_any_port("127.0.0.1");
    if (bound <= 0)
      return support::fail("cannot bind 127.0.0.1");
    port_ = static_cast<std::uint16_t>(bound);
  } else {
    if (!server_->bind_to_port("127.0.0.1", port))
      return support::fail("cannot bind 127.0.0.1:" + std::to_string(port));
    port_ = port;
  }
  // start() returns once bound; listening goes on in thread_ until stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return port_;
}

// Streams are closed first so each stream's content provider sees closed, ends its response and
// frees its worker, letting server_->stop() and the join finish. The destructor calls this again;
// by then thread_ is no longer joinable.
void HttpServer::stop() {
  platform_.close_streams();
  if (server_)
    server_->stop();
  if (thread_.joinable())
    thread_.join();
}

void HttpServer::routes() {
  auto& server = *server_;

  // Requests must name this server and, when they say where they come from, come from
  // its own pages: no other site can reach it through a browser.
  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    const std::string self = "127.0.0.1:" + std::to_string(port_);
    if (req.get_header_value("Host") != self) {
      refuse(res, 421, "wrong host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // A request without Origin passes; only a present, different Origin is refused.
    if (req.has_header("Origin") && req.get_header_value("Origin") != "http://" + self) {
      refuse(res, 403, "cross-origin requests are refused");
      return httplib::Server::HandlerResponse::Handled;
    }
    // With OPTIONS refused, no preflight succeeds, so a browser sends no cross-origin request that
    // needs one.
    if (req.method == "OPTIONS") {
      refuse(res, 405, "no cross-origin requests");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Checked before the body is read: cpp-httplib would inflate a compressed body and
    // take a chunked one without a limit, and answer many ranges of one page with as
    // many copies.
    if (auto refused = refused_body_or_range(req)) {
      refuse(res, refused->first, refused->second);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    // The prefix includes the trailing slash, so "/__control" alone falls to the window-token
    // branch.
    const bool control = req.path.starts_with("/__control/");
    if (control) {
      if (!same_token(req.get_header_value(kControlHeader), control_token_)) {
        refuse(res, 403, "control token required");
        return httplib::Server::HandlerResponse::Handled;
      }
    } else if (!platform_.window_for_token(req.get_header_value(kWindowHeader))) {
      refuse(res, 403, "window token required");
      return httplib::Server::HandlerResponse::Handled;
    }
    // Only requests that passed every check get these headers; the refusals above go out without
    // them.
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Gives an empty label when the token matches no window, which after the pre-routing check can
  // happen only if the window closed in between.
  const auto label_of = [this](const httplib::Request& req) {
    return platform_.window_for_token(req.get_header_value(kWindowHeader)).value_or("");
  };

  server.Get(kPageScriptPath, [this](const httplib::Request&, httplib::Response& res) {
    res.set_content(page_script_, "text/javascript; charset=utf-8");
  });

  server.Post(
      "/__quillmar/invoke", [this, label_of](const httplib::Request& req, httplib::Response& res) {
        // The core handles the message on the main thread; answered.get() blocks this worker until
        // the core's callback sets the promise. The promise is shared so it lives as long as the
        // posted task or the callback holds it.
        const shell::Caller caller{label_of(req), shell::Origin::kLocal};
        auto reply = std::make_shared<std::promise<std::string>>();
        auto answered = reply->get_future();
        platform_.post([core = core_, caller, body = req.body, reply] {
          core->handle_message(caller, body,
                               [reply](std::string text) { reply->set_value(std::move(text)); });
        });
        res.set_content(answered.get(), "application/json");
      });

  server.Get(
      "/__quillmar/events", [this, label_of](const httplib::Request& req, httplib::Response& res) {
        const std::string label = label_of(req);
        // A new stream is a new page: its window's old listeners go first, on the main
        // thread, before the page can register new ones.
        auto stream = support::call_on_main(platform_, [&] {
          core_->page_loaded(label);
          return platform_.open_stream(label);
        });
        // nullptr means the label names no window, as when the window closed or the token matched
        // nothing and the label is empty.
        if (!stream)
          return refuse(res, 404, "window closed");
        const auto check = limits_.stream_check;
        res.set_chunked_content_provider(
            "text/event-stream",
            [stream, check, sent_ready = false](std::size_t, httplib::DataSink& sink) mutable {
              if (!sent_ready) {
                sent_ready = true;
                const std::string ready = "data: {\"type\":\"ready\"}\n\n";
                return sink.write(ready.data(), ready.size());
              }
              std::deque<std::string> messages;
              {
                std::unique_lock lock(stream->mutex);
                // Waits at most stream_check; if nothing arrived, a keep-alive comment goes out,
                // so a failed write ends the stream within about one interval.
                stream->changed.wait_for(
                    lock, check, [&] { return stream->closed || !stream->messages.empty(); });
                // The response ends only once closed and empty: after close() queued messages
                // still go out, after drop() nothing does.
                if (stream->closed && stream->messages.empty()) {
                  sink.done();
                  return true;
                }
                // Swapping takes the whole queue at once and keeps the lock short; messages "a"
                // and "b" go out as one chunk "data: a\n\ndata: b\n\n".
                messages.swap(stream->messages);
              }
              std::string frames;
              for (const auto& message : messages)
                frames += "data: " + message + "\n\n";
              // A comment keeps the connection checked while nothing happens.
              if (frames.empty())
                frames = ": keep-alive\n\n";
              return sink.write(frames.data(), frames.size());
            },
            // However the stream ends (the page went, a write failed, the window
            // closed), the window no longer counts as connected and nothing more is
            // queued for it.
            [this, label, stream](bool) { platform_.stream_ended(label, stream); });
      });

  // ----- control interface -----
  server.Get("/__control/windows", [this](const httplib::Request&, httplib::Response& res) {
    // Behind the control token because windows_json() includes every window's token.
    send_json(res, platform_.windows_json());
  });
  server.Get("/__control/operations", [this](const httplib::Request&, httplib::Response& res) {
    send_json(res, platform_.operations_json());
  });
  // Body: a list of paths for the next picker, or null for a cancel.
  server.Post("/__control/dialog-answers",
              [this](const httplib::Request& req, httplib::Response& res) {
                // A body that fails to parse, is neither null nor an array, or holds any
                // non-string entry is refused with nothing queued.
                auto body = support::json::parse_strict(req.body);
                if (!body || !(body->is_null() || body->is_array()))
                  return refuse(res, 400, "expected a list of paths or null");
                if (body->is_null()) {
                  // null queues a cancel, the same answer an empty queue gives.
                  platform_.queue_dialog_answer(std::optional<std::vector<std::string>>());
                } else {
                  std::vector<std::string> paths;
                  for (const auto& path : *body) {
                    if (!path.is_string())
                      return refuse(res, 400, "expected a list of paths or null");
                    paths.push_back(path.get<std::string>());
                  }
                  // An empty array queues an empty list of paths, which differs from a cancel.
                  platform_.queue_dialog_answer(std::optional(std::move(paths)));
                }
                send_json(res, nullptr);
              });
  // Body: {"label", "type": "enter"|"over"|"drop"|"leave", "paths", "x", "y"}.
  server.Post("/__control/drag-drop", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = support::json::parse_strict(req.body);
    if (!body || !body->is_object())
      return refuse(res, 400, "expected an object");
    // Built once, on the first drag-and-drop request.
    static const std::map<std::string, shell::DragDropEvent::Kind> kKinds = {
        {"enter", shell::DragDropEvent::Kind::kEnter},
        {"over", shell::DragDropEvent::Kind::kOver},
        {"drop", shell::DragDropEvent::Kind::kDrop},
        {"leave", shell::DragDropEvent::Kind::kLeave}};
    // A missing type reads as "" and is refused as unknown.
    const auto kind = kKinds.find(body->value("type", std::string()));
    if (kind == kKinds.end())
      return refuse(res, 400, "unknown drag-and-drop type");
    shell::DragDropEvent event;
    event.kind = kind->second;
    // Missing paths, x or y default to an empty list and 0.
    event.paths = body->value("paths", std::vector<std::string>());
    event.x = body->value("x", 0.0);
    event.y = body->value("y", 0.0);
    const std::string label = body->value("label", std::string());
    support::call_on_main(platform_, [&] { core_->drag_drop(label, event); });
    send_json(res, nullptr);
  });
  // Body: {"label"}; answers whether the window closed.
  server.Post("/__control/close-request", [this](const httplib::Request& req,
                                                 httplib::Response& res) {
    auto body = support::json::parse_strict(req.body);
    if (!body || !body->is_object())
      return refuse(res, 400, "expected an object");
    const std::string label = body->value("label", std::string());
    // request_close()'s result is the JSON body, telling the test whether the window closed.
    send_json(res, support::call_on_main(platform_, [&] { return core_->request_close(label); }));
  });
  // Body: {"id", "item"} for a menu item, {"id"} for a left click on the icon.
  server.Post("/__control/tray", [this](const httplib::Request& req, httplib::Response& res) {
    auto body = support::json::parse_strict(req.body);
    if (!body || !body->is_object())
      return refuse(res, 400, "expected an object");
    const std::string id = body->value("id", std::string());
    // A missing or empty item means a click on the icon itself.
    const std::string item = body->value("item", std::string());
    // Posted: a handler may block on the main thread's answer (a picker), so the
    // control request does not wait for it.
    platform_.post([this, id, item] {
      if (item.empty())
        platform_.tray_click(id);
      else
        platform_.tray_menu_event(id, item);
    });
    send_json(res, nullptr);
  });
  server.Post("/__control/shutdown", [this](const httplib::Request&, httplib::Response& res) {
    log()->info("Shutting down on request");
    // stop() ends the main loop only; this server keeps running, so the response is still sent.
    platform_.stop();
    send_json(res, nullptr);
  });

  // Everything else is a page or a file of the asset table.
  server.Get(".*", [this, label_of](const httplib::Request& req, httplib::Response& res) {
    // ".*" also matches internal paths without a route of their own, such as GET
    // /__quillmar/invoke; they get 404 instead of reaching the asset table.
    if (req.path.starts_with("/__quillmar/") || req.path.starts_with("/__control/"))
      return refuse(res, 404, "not found");
    auto served = core_->serve(req.path);
    // A failed serve answers 500 with the core's error message as the text.
    if (!served)
      return refuse(res, 500, served.error().message());
    for (const auto& [name, value] : served->headers)
      res.set_header(name, value);
    // Only HTML gets the script tag, labelled with the requesting window so the page script knows
    // which window it runs in.
    const bool markup = served->content_type.starts_with("text/html");
    res.set_content(markup ? inject_page_script(served->body, label_of(req)) : served->body,
                    served->content_type);
  });
}

}  // namespace quillmar::hosts::headless
