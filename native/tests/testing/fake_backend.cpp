#include "testing/fake_backend.h"

#include <algorithm>
#include <filesystem>
#include <functional>

#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>

#include "support/url.h"

namespace quillmar::testing {
namespace {

using Json = nlohmann::json;

constexpr const char* kSetAsideEncoding = "X-Fake-Set-Aside-Content-Encoding";

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string bearer_of(const RecordedRequest& request) {
  const auto value = request.header("Authorization");
  if (!value || !value->starts_with("Bearer "))
    return {};
  return value->substr(7);
}

// Ends the server's side of the request's connection before anything is written:
// cpp-httplib hands handlers no socket, so it is found by its two ports.
void drop_connection(const httplib::Request& req) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
        local.sin_family != AF_INET) {
      continue;
    }
    length = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
      continue;
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

std::string etag_of(const std::string& body) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%016zx", std::hash<std::string>{}(body));
  return buffer;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted)
      return value;
  }
  return std::nullopt;
}

void Latch::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

bool Latch::wait_for_arrivals(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

void Latch::arrive_and_wait() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
}

Answer Answer::json(std::string body, int status) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

Answer Answer::text(int status, std::string body) {
  Answer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = "text/plain";
  return answer;
}

FakeBackend::FakeBackend() : server_(std::make_unique<httplib::Server>()) {
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
  };
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  // Storage keeps the bytes it was sent: cpp-httplib would decode a body sent with
  // Content-Encoding before any handler sees it, so the header is set aside here (the
  // request is not const where the server keeps it) and put back when it is recorded.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (req.has_header("Content-Encoding")) {
      auto& request = const_cast<httplib::Request&>(req);
      request.set_header(kSetAsideEncoding, req.get_header_value("Content-Encoding"));
      request.headers.erase("Content-Encoding");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_->set_keep_alive_max_count(1);
  port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  {
    std::lock_guard lock(mutex_);
    for (const auto& latch : latches_)
      latch->release();
  }
  server_->stop();
  thread_.join();
}

std::string FakeBackend::base_url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void FakeBackend::on(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  if (answer.latch)
    latches_.push_back(answer.latch);
  routes_[method + " " + path].standing = std::move(answer);
}

void FakeBackend::queue(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  if (answer.latch)
    latches_.push_back(answer.latch);
  routes_[method + " " + path].queued.push_back(std::move(answer));
}

std::vector<RecordedRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeBackend::requests_to(std::string_view method,
                                                      std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& request : requests_) {
    if (request.method == method && request.path == path)
      out.push_back(request);
  }
  return out;
}

bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeBackend::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void FakeBackend::set_current_token(std::string token) {
  std::lock_guard lock(mutex_);
  current_token_ = std::move(token);
}

std::string FakeBackend::current_token() const {
  std::lock_guard lock(mutex_);
  return current_token_;
}

void FakeBackend::set_refresh_mode(RefreshMode mode, std::int64_t expires_in) {
  std::lock_guard lock(mutex_);
  refresh_mode_ = mode;
  refresh_expires_in_ = expires_in;
}

void FakeBackend::set_sign_in_page(SignInPage page) {
  std::lock_guard lock(mutex_);
  sign_in_page_ = std::move(page);
}

std::string FakeBackend::storage_url(std::string_view key) const {
  return base_url() + "/storage/" + std::string(key);
}

std::optional<std::string> FakeBackend::stored(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = storage_.find(key);
  if (it == storage_.end())
    return std::nullopt;
  return it->second;
}

void FakeBackend::set_storage_etag(bool quoted_etag) {
  std::lock_guard lock(mutex_);
  quoted_etag_ = quoted_etag;
}

void FakeBackend::enable_control_routes() {
  std::lock_guard lock(mutex_);
  control_routes_ = true;
}

std::optional<Answer> FakeBackend::scripted(const std::string& method, const std::string& path) {
  const auto it = routes_.find(method + " " + path);
  if (it == routes_.end())
    return std::nullopt;
  Route& route = it->second;
  if (!route.queued.empty()) {
    Answer answer = std::move(route.queued.front());
    route.queued.pop_front();
    return answer;
  }
  return route.standing;
}

// Called with the mutex held.
Answer FakeBackend::built_in(const RecordedRequest& request) {
  if (request.method == "POST" && request.path == "/api/desktop/refresh-token") {
    if (refresh_mode_ == RefreshMode::kRefuse || bearer_of(request) != current_token_)
      return Answer::text(401, "unauthorized");
    current_token_ = "refreshed-" + std::to_string(++issued_);
    Json data = {{"token", current_token_}, {"expiresIn", refresh_expires_in_}};
    return Answer::json(Json{{"data", data}}.dump());
  }
  if (request.method == "GET" && request.path == "/authentication/desktop") {
    const auto params = support::decode_form(request.query);
    const auto param = [&](const char* name) {
      const auto it = params.find(name);
      return it == params.end() ? std::string() : it->second;
    };
    std::string location = "http://127.0.0.1:" + param("port") + "/callback?";
    const auto add = [&](const char* name, const std::string& value) {
      location += std::string(location.ends_with('?') ? "" : "&") + name + "=" +
                  support::encode_path_segment(value);
    };
    if (sign_in_page_.approve) {
      current_token_ = "signed-in-" + std::to_string(++issued_);
      add("success", "true");
      add("state", param("state"));
      add("access_token", current_token_);
      add("refresh_token", current_token_);
      add("user_id", sign_in_page_.user_id);
      add("expires_at", sign_in_page_.expires_at);
    } else {
      add("success", "false");
      add("state", param("state"));
      add("error", sign_in_page_.error);
    }
    Answer answer = Answer::text(302);
    answer.headers.emplace_back("Location", location);
    return answer;
  }
  if (request.method == "PUT" && request.path.starts_with("/storage/")) {
    storage_.insert_or_assign(request.path.substr(9), request.body);
    Answer answer = Answer::text(200);
    if (quoted_etag_)
      answer.headers.emplace_back("ETag", "\"" + etag_of(request.body) + "\"");
    return answer;
  }
  return Answer::text(404, "no scripted answer for " + request.method + " " + request.path);
}

void FakeBackend::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  const auto question = req.target.find('?');
  request.path = req.target.substr(0, question);
  request.query = question == std::string::npos ? std::string() : req.target.substr(question + 1);
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds these itself; they were not sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    request.headers.emplace_back(name == kSetAsideEncoding ? "Content-Encoding" : name, value);
  }
  request.body = req.body;

  bool control = false;
  {
    std::lock_guard lock(mutex_);
    // The control routes are the tests' own traffic: not recorded.
    control = control_routes_ && request.path.starts_with("/__fake/");
    if (!control) {
      requests_.push_back(request);
      recorded_.notify_all();
    }
  }
  if (control) {
    handle_control(req, res);
    return;
  }
  Answer answer;
  {
    std::lock_guard lock(mutex_);
    auto found = scripted(request.method, request.path);
    answer = found ? std::move(*found) : built_in(request);
    if (answer.require_token && bearer_of(request) != current_token_)
      answer = Answer::text(401, "unauthorized");
  }
  apply(answer, req, res);
}

void FakeBackend::apply(const Answer& answer, const httplib::Request& req, httplib::Response& res) {
  if (answer.latch)
    answer.latch->arrive_and_wait();
  if (answer.delay.count() > 0)
    std::this_thread::sleep_for(answer.delay);
  if (answer.drop == Answer::Drop::kBeforeHead) {
    drop_connection(req);
    res.status = 500;
    return;
  }
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers)
    res.set_header(name, value);
  if (answer.drop == Answer::Drop::kAfterHead) {
    const std::string body = answer.body;
    const std::size_t sent = std::min(answer.drop_after_bytes, body.size());
    res.set_content_provider(body.size(), answer.content_type,
                             [body, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
                               if (sent > 0)
                                 sink.write(body.data(), sent);
                               return false;  // cpp-httplib then closes the connection
                             });
    return;
  }
  res.set_content(answer.body, answer.content_type);
}

void FakeBackend::handle_control(const httplib::Request& req, httplib::Response& res) {
  const auto fail = [&](const std::string& message) {
    res.status = 400;
    res.set_content(message, "text/plain");
  };
  Json body;
  if (req.method == "POST") {
    body = Json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return fail("the body must be a JSON object");
  }
  const std::string what = req.path.substr(std::string("/__fake/").size());
  try {
    if (req.method == "GET" && what == "requests") {
      Json out = Json::array();
      for (const auto& request : requests()) {
        out.push_back({{"method", request.method},
                       {"target", request.target},
                       {"headers", request.headers},
                       {"body", request.body}});
      }
      res.set_content(out.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    } else if (req.method == "POST" && what == "answer") {
      Answer answer;
      answer.status = body.value("status", 200);
      answer.body = body.value("body", "");
      answer.content_type = body.value("contentType", "application/json");
      const Json headers = body.value("headers", Json::object());
      for (const auto& [name, value] : headers.items())
        answer.headers.emplace_back(name, value.get<std::string>());
      answer.delay = std::chrono::milliseconds(body.value("delayMs", 0));
      answer.require_token = body.value("requireToken", false);
      const std::string drop = body.value("drop", "none");
      answer.drop = drop == "before_head"  ? Answer::Drop::kBeforeHead
                    : drop == "after_head" ? Answer::Drop::kAfterHead
                                           : Answer::Drop::kNone;
      answer.drop_after_bytes = body.value("dropAfterBytes", std::size_t{0});
      const std::string method = body.at("method").get<std::string>();
      const std::string path = body.at("path").get<std::string>();
      if (body.value("once", false)) {
        queue(method, path, std::move(answer));
      } else {
        on(method, path, std::move(answer));
      }
    } else if (req.method == "POST" && what == "token") {
      set_current_token(body.at("token").get<std::string>());
    } else if (req.method == "POST" && what == "refresh") {
      set_refresh_mode(body.value("mode", "accept") == "refuse" ? RefreshMode::kRefuse
                                                                : RefreshMode::kAcceptCurrentToken,
                       body.value("expiresIn", std::int64_t{3600}));
    } else if (req.method == "POST" && what == "sign-in") {
      SignInPage page;
      page.approve = body.value("approve", true);
      page.user_id = body.value("userId", page.user_id);
      page.expires_at = body.value("expiresAt", page.expires_at);
      page.error = body.value("error", page.error);
      set_sign_in_page(std::move(page));
    } else if (req.method == "POST" && what == "reset") {
      std::lock_guard lock(mutex_);
      routes_.clear();
      requests_.clear();
      storage_.clear();
    } else {
      res.status = 404;
      res.set_content("unknown control route", "text/plain");
      return;
    }
  } catch (const Json::exception& e) {
    return fail(e.what());
  }
  if (res.body.empty())
    res.set_content("{}", "application/json");
}

}  // namespace quillmar::testing
