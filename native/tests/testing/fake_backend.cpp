/*
 * Runs an HTTP server on a loopback port inside the test process, standing in for the backend.
 * Each request outside the control routes is recorded first. It is then answered by a scripted
 * Answer for its method and path, with queued answers used before the standing one, or else by
 * built-in handlers for token refresh, desktop sign-in and report uploads. Storage PUTs are read
 * in chunks, hashed and kept up to a size limit, and latches can park them so tests can see
 * uploads in flight. All shared state sits behind mutex_, and the destructor releases every latch
 * before stopping the server so that no handler thread stays blocked.
 */
#include "testing/fake_backend.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include <httplib.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/socket.h>

#include "support/url.h"
#include "testing/digest.h"

namespace quillmar::testing {
namespace {

using Json = nlohmann::json;

// Header name under which the pre-routing handler stashes Content-Encoding; record() renames it
// back, so recorded requests show the header as the client sent it.
constexpr const char* kSetAsideEncoding = "X-Fake-Set-Aside-Content-Encoding";

// Goes through unsigned char because std::tolower is undefined for negative char values; used to
// match header names without regard to case.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Returns what follows the 7-character "Bearer " prefix, or an empty string when the header is
// absent or uses another scheme; the prefix match is case-sensitive.
std::string bearer_of(const RecordedRequest& request) {
  const auto value = request.header("Authorization");
  if (!value || !value->starts_with("Bearer "))
    return {};
  return value->substr(7);
}

// Ends the server's side of the request's connection before anything is written:
// cpp-httplib hands handlers no socket, so it is found by its two ports.
void drop_connection(const httplib::Request& req) {
  // With ec, an unreadable /proc/self/fd makes the loop run zero times, and nothing is dropped.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = -1;
    try {
      // Each entry is named by its descriptor number; names that do not parse are skipped.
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
    // The local port and the peer port together single out this request's connection. shutdown,
    // unlike close, leaves the descriptor for cpp-httplib to close itself.
    if (ntohs(local.sin_port) == req.local_port && ntohs(peer.sin_port) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Strips every leading and trailing double quote, so "\"abc\"" gives abc; an empty value or one
// made only of quotes gives an empty string.
std::string trim_quotes(std::string_view value) {
  const auto first = value.find_first_not_of('"');
  if (first == std::string_view::npos)
    return {};
  return std::string(value.substr(first, value.find_last_not_of('"') - first + 1));
}

// cpp-httplib hands every accepted connection to its task queue once: counted here.
class CountingQueue final : public httplib::TaskQueue {
 public:
  // count_ refers to the backend's connections_ counter, which must outlive the queue.
  explicit CountingQueue(std::atomic<std::size_t>& count) : count_(count) {}
  // Each call is one accepted connection. It is counted before the pool runs it.
  void enqueue(std::function<void()> fn) override {
    ++count_;
    pool_.enqueue(std::move(fn));
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  std::atomic<std::size_t>& count_;
  // Room for kept-alive connections waiting for their next request.
  httplib::ThreadPool pool_{32};
};

constexpr std::string_view kStoragePrefix = "/storage/";
// 10 × 1,048,576 bytes, the part size matching the partSizeMb of 10 that initiate_multipart
// insists on.
constexpr std::uint64_t kMultipartPartSize = 10'485'760;

}  // namespace

// Hashes the parts' hex digests joined in list order, not the joined file bytes: parts with
// digests a and b give the SHA-256 of the string a+b.
std::string assembled_digest(const std::vector<std::string>& part_digests) {
  Sha256 sha;
  for (const auto& digest : part_digests)
    sha.update(digest);
  return sha.hex();
}

// Compares names without regard to case; when a header repeats, the first value recorded wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted)
      return value;
  }
  return std::nullopt;
}

// released_ never resets, so any arrive_and_wait after this returns at once.
void Latch::release() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

// True once at least `count` callers have arrived, false on timeout. It lets a test know that
// handlers are parked before it checks state.
bool Latch::wait_for_arrivals(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return arrivals_ >= count; });
}

// Counts the caller and wakes wait_for_arrivals, then blocks until release(), but for no longer
// than one minute; after that it returns without being released.
void Latch::arrive_and_wait() {
  std::unique_lock lock(mutex_);
  ++arrivals_;
  changed_.notify_all();
  changed_.wait_for(lock, std::chrono::minutes(1), [&] { return released_; });
}

// Sets only the status and body; every other field keeps Answer's default.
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
  // sodium_init returns a negative value only on failure, and 1 when libsodium is already
  // initialised, so a second FakeBackend does not throw.
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot be initialised");
  const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    handle(req, res);
  };
  // Storage bodies are read as they arrive, never gathered whole unless kept.
  server_->Put("/storage/.*", [this](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& content_reader) {
    handle_storage_put(req, res, content_reader);
  });
  // The remaining routes all go through handle(); PUTs under /storage/ take the content-reader
  // route above instead.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Patch(".*", handler);
  server_->Delete(".*", handler);
  // The server calls this for its task queue, and every connection it accepts is counted into
  // connections_.
  server_->new_task_queue = [this] { return new CountingQueue(connections_); };
  // Clients keep connections open; a short wait for the next request bounds how long
  // stopping the server waits for an idle one.
  server_->set_keep_alive_max_count(1000);
  // The timeout is in seconds.
  server_->set_keep_alive_timeout(1);
  // cpp-httplib writes an answer's head and body apart; with Nagle's algorithm the body
  // waits for the client's delayed acknowledgement of the head, some 40 ms a request on
  // a kept connection. Accepted sockets inherit the option from the listening one.
  server_->set_tcp_nodelay(true);
  // Storage keeps the bytes it was sent: cpp-httplib would decode a body sent with
  // Content-Encoding before any handler sees it, so the header is set aside here (the
  // request is not const where the server keeps it) and put back when it is recorded.
  server_->set_pre_routing_handler([](const httplib::Request& req, httplib::Response&) {
    if (req.has_header("Content-Encoding")) {
      auto& request = const_cast<httplib::Request&>(req);
      request.set_header(kSetAsideEncoding, req.get_header_value("Content-Encoding"));
      request.headers.erase("Content-Encoding");
    }
    // Unhandled lets routing go on to the handlers registered above.
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // Binding to any free port on loopback keeps parallel tests apart; port_ is what base_url()
  // reports.
  port_ = static_cast<std::uint16_t>(server_->bind_to_any_port("127.0.0.1"));
  // listen_after_bind runs the accept loop on thread_ until stop().
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits until the server listens, so a caller can send requests as soon as the constructor
  // returns.
  while (!server_->is_running())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Latches are released first, so handlers parked in arrive_and_wait finish and stop() and join()
// can return. The lock covers only the releases because handlers need mutex_ to finish.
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

// Replaces any earlier standing answer for this method and path and leaves queued ones alone. The
// latch is remembered so the destructor can release it.
void FakeBackend::on(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  if (answer.latch)
    latches_.push_back(answer.latch);
  // Routes are keyed "METHOD path", for example "GET /api/x"; the path carries no query string.
  routes_[method + " " + path].standing = std::move(answer);
}

// Drops the standing answer and any queued ones for the route.
void FakeBackend::forget(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  routes_.erase(method + " " + path);
}

// Queued answers are used once each, in the order they were added, before the route's standing
// value.
void FakeBackend::queue(const std::string& method, const std::string& path, Answer answer) {
  std::lock_guard lock(mutex_);
  if (answer.latch)
    latches_.push_back(answer.latch);
  routes_[method + " " + path].queued.push_back(std::move(answer));
}

// Returns a copy, so the caller can read it while the server keeps recording.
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

// Counts requests recorded since the last clear_requests(); returns false when the timeout passes
// first.
bool FakeBackend::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return recorded_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

// Clears only the log; routes, tokens and stored objects stay.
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

// The key is appended as given, without encoding.
std::string FakeBackend::storage_url(std::string_view key) const {
  return base_url() + "/storage/" + std::string(key);
}

// Returns nullopt both for a missing key and for an object kept without its body, such as one over
// the body limit or one assembled by complete_multipart.
std::optional<std::string> FakeBackend::stored(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = storage_.find(key);
  if (it == storage_.end())
    return std::nullopt;
  return it->second.body;
}

// true gives quoted ETags; false gives no ETag at all.
void FakeBackend::set_storage_etag(bool quoted_etag) {
  set_storage_etag_mode(quoted_etag ? EtagMode::kQuoted : EtagMode::kNone);
}

// Bodies larger than this are still hashed and sized but not kept.
void FakeBackend::set_storage_body_limit(std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  storage_body_limit_ = bytes;
}

void FakeBackend::set_storage_digests(bool on) {
  std::lock_guard lock(mutex_);
  storage_digests_ = on;
}

void FakeBackend::set_storage_etag_mode(EtagMode mode, std::string fixed_value) {
  std::lock_guard lock(mutex_);
  etag_mode_ = mode;
  fixed_etag_ = std::move(fixed_value);
}

std::optional<StoredObject> FakeBackend::stored_object(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = storage_.find(key);
  if (it == storage_.end())
    return std::nullopt;
  return it->second;
}

// Every storage PUT whose key starts with the prefix waits on this latch after its object is
// stored but before it is answered. Where several holds match, the first one added wins.
std::shared_ptr<Latch> FakeBackend::hold_storage(std::string key_prefix) {
  auto latch = std::make_shared<Latch>();
  std::lock_guard lock(mutex_);
  storage_holds_.emplace_back(std::move(key_prefix), latch);
  latches_.push_back(latch);
  return latch;
}

// Parks a matching PUT once, on the first chunk that brings the bytes read to `after_bytes` or
// more; 0 parks it on its first chunk.
std::shared_ptr<Latch> FakeBackend::hold_storage_body(std::string key_prefix,
                                                      std::uint64_t after_bytes) {
  auto latch = std::make_shared<Latch>();
  std::lock_guard lock(mutex_);
  storage_body_holds_.push_back({std::move(key_prefix), after_bytes, latch});
  latches_.push_back(latch);
  return latch;
}

// A PUT counts from entry into handle_storage_put until it returns, including time parked on
// latches.
std::size_t FakeBackend::storage_puts_in_flight() const {
  std::lock_guard lock(mutex_);
  return storage_in_flight_;
}

std::size_t FakeBackend::peak_storage_puts_in_flight() const {
  std::lock_guard lock(mutex_);
  return storage_peak_in_flight_;
}

// Keys in the order their successful answers were written.
std::vector<std::string> FakeBackend::storage_answer_order() const {
  std::lock_guard lock(mutex_);
  return storage_answer_order_;
}

std::optional<MultipartUpload> FakeBackend::multipart_upload(std::string_view upload_id) const {
  std::lock_guard lock(mutex_);
  const auto it = multipart_.find(upload_id);
  if (it == multipart_.end())
    return std::nullopt;
  return it->second;
}

// Until this is called, /__fake/ paths are recorded and answered like any other request.
void FakeBackend::enable_control_routes() {
  std::lock_guard lock(mutex_);
  control_routes_ = true;
}

// Called with the mutex held. The front queued answer is moved out and used up; with none queued,
// the route's standing value is returned.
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
  // The bearer token must equal the current one. A fresh "refreshed-N" token then becomes current,
  // so the token just used is refused from then on.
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
      // The first parameter follows the '?' directly; later ones are joined with '&'.
      location += std::string(location.ends_with('?') ? "" : "&") + name + "=" +
                  support::encode_path_segment(value);
    };
    if (sign_in_page_.approve) {
      current_token_ = "signed-in-" + std::to_string(++issued_);
      add("success", "true");
      add("state", param("state"));
      // The access and refresh tokens are the same new token, which also becomes current.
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
  if (request.method == "POST" && request.path == "/api/reports/presign")
    return presign();
  if (request.method == "POST" && request.path == "/api/reports/multipart/initiate")
    return initiate_multipart(request);
  if (request.method == "POST" && request.path == "/api/reports/multipart/complete")
    return complete_multipart(request);
  if (request.method == "POST" && request.path == "/api/reports/multipart/abort")
    return abort_multipart(request);
  // Unscripted requests get a 404 that names the method and path.
  return Answer::text(404, "no scripted answer for " + request.method + " " + request.path);
}

// The body and its size are passed apart, so a storage PUT can be recorded with an empty body and
// its real size.
RecordedRequest FakeBackend::record(const httplib::Request& req, std::string body,
                                    std::uint64_t body_size) {
  RecordedRequest request;
  request.method = req.method;
  request.target = req.target;
  const auto question = req.target.find('?');
  // The path is everything before the first '?', and the query everything after it.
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
  request.body = std::move(body);
  request.body_size = body_size;
  return request;
}

void FakeBackend::handle(const httplib::Request& req, httplib::Response& res) {
  RecordedRequest request = record(req, req.body, req.body.size());

  bool control = false;
  {
    std::lock_guard lock(mutex_);
    // The control routes are the tests' own traffic: not recorded.
    control = control_routes_ && request.path.starts_with("/__fake/");
    if (!control) {
      // Recorded before answering, so wait_for_requests sees a request even while its answer is
      // parked on a latch.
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
    // Scripted answers are looked up before built-in ones, so a test can override any built-in
    // route.
    answer = found ? std::move(*found) : built_in(request);
    // require_token applies to scripted and built-in answers alike.
    if (answer.require_token && bearer_of(request) != current_token_)
      answer = Answer::text(401, "unauthorized");
  }
  // Called outside the lock, since latches and delays can block for a long time.
  apply(answer, req, res);
}

// Order matters: the latch wait comes first, then the delay, then the drop or the normal reply.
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
    // The advertised length is the whole body, but at most drop_after_bytes are sent: a 100-byte
    // body with drop_after_bytes 10 announces 100 bytes, sends 10 and closes.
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

void FakeBackend::handle_storage_put(const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& content_reader) {
  std::uint64_t limit = 0;
  bool digest = true;
  std::optional<BodyHold> body_hold;
  {
    std::lock_guard lock(mutex_);
    // Counted before the body is read, so uploads still sending show up as in flight.
    ++storage_in_flight_;
    storage_peak_in_flight_ = std::max(storage_peak_in_flight_, storage_in_flight_);
    limit = storage_body_limit_;
    digest = storage_digests_;
    const std::string_view key = std::string_view(req.path).substr(kStoragePrefix.size());
    // The matching hold is copied, so the latch is waited on at most once for this request.
    for (const auto& hold : storage_body_holds_) {
      if (key.starts_with(hold.key_prefix)) {
        body_hold = hold;
        break;
      }
    }
  }
  // Decrements the in-flight count on every return path, the 400 one included.
  struct InFlight {
    FakeBackend* fake;
    ~InFlight() {
      std::lock_guard lock(fake->mutex_);
      --fake->storage_in_flight_;
    }
  } in_flight{this};

  Sha256 sha;
  std::string body;
  std::uint64_t size = 0;
  bool keep = true;
  // whole is false when reading stopped before the end of the body, since the callback itself
  // always returns true.
  const bool whole = content_reader([&](const char* data, std::size_t length) {
    if (digest)
      sha.update(std::string_view(data, length));
    size += length;
    // Checked after counting the chunk: with after_bytes 5000 and 4096-byte chunks, the wait comes
    // on the second chunk, at 8192 bytes.
    if (body_hold && size >= body_hold->after_bytes) {
      body_hold->latch->arrive_and_wait();
      body_hold.reset();
    }
    // Once the kept bytes would pass the limit, the body is dropped and never kept again: with
    // limit 10, chunks of 6 and 6 keep nothing. The swap frees the memory.
    if (keep && body.size() + length > limit) {
      keep = false;
      std::string().swap(body);
    }
    if (keep)
      body.append(data, length);
    return true;
  });

  // Recorded even when the body is incomplete, with the bytes counted so far.
  RecordedRequest request = record(req, keep ? body : std::string(), size);
  const std::string key = request.path.substr(kStoragePrefix.size());
  std::optional<Answer> scripted_answer;
  std::shared_ptr<Latch> hold;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    recorded_.notify_all();
    // A scripted answer replaces storing, so nothing is kept for this key. It is taken here even
    // when the body turns out incomplete, so a queued answer is used up either way.
    scripted_answer = scripted(request.method, request.path);
    if (scripted_answer && scripted_answer->require_token && bearer_of(request) != current_token_)
      scripted_answer = Answer::text(401, "unauthorized");
    for (const auto& [prefix, latch] : storage_holds_) {
      if (key.starts_with(prefix)) {
        hold = latch;
        break;
      }
    }
  }
  // An incomplete body is refused with 400 and leaves storage and the answer order untouched.
  if (!whole) {
    res.status = 400;
    return;
  }
  const Answer answer = scripted_answer
                            ? *scripted_answer
                            : store(key, {.size = size,
                                          .sha256 = digest ? sha.hex() : std::string(),
                                          .body = keep ? std::optional(body) : std::nullopt});
  if (hold)
    hold->arrive_and_wait();
  apply(answer, req, res);
  // Only complete 2xx answers are logged. Appending after apply() makes the order follow the times
  // answers were written, not the times bodies arrived.
  if (answer.drop == Answer::Drop::kNone && answer.status >= 200 && answer.status < 300) {
    std::lock_guard lock(mutex_);
    storage_answer_order_.push_back(key);
  }
}

// The ETag comes from the first 16 hex characters of the SHA-256, or from a counter, "etag-N",
// when digests are off. An existing object under the key is replaced.
Answer FakeBackend::store(const std::string& key, StoredObject object) {
  std::lock_guard lock(mutex_);
  Answer answer = Answer::text(200);
  const std::string hash =
      object.sha256.empty() ? "etag-" + std::to_string(++etags_made_) : object.sha256.substr(0, 16);
  switch (etag_mode_) {
    case EtagMode::kQuoted:
      object.etag = "\"" + hash + "\"";
      break;
    case EtagMode::kBare:
      object.etag = hash;
      break;
    case EtagMode::kFixed:
      object.etag = fixed_etag_;
      break;
    case EtagMode::kNone:
      break;
  }
  if (object.etag)
    answer.headers.emplace_back("ETag", *object.etag);
  storage_.insert_or_assign(key, std::move(object));
  return answer;
}

// Called with the mutex held, as are the multipart routes below.
Answer FakeBackend::presign() {
  // Each call makes a new report number N with key logs/report-N.txt. The upload URL points at
  // this server's storage route, so the client's PUT comes back here.
  const std::string n = std::to_string(++reports_made_);
  const std::string key = "logs/report-" + n + ".txt";
  Json data = {{"uploadUrl", storage_url(key) + "?X-Amz-Signature=secret-" + n},
               {"reportId", "report-" + n},
               {"expiresAt", "2030-01-01T00:00:00Z"}};
  return Answer::json(Json{{"data", data}}.dump());
}

Answer FakeBackend::initiate_multipart(const RecordedRequest& request) {
  // Parsing does not throw: invalid JSON gives a discarded value, which is not an object, and so
  // gets a 400.
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("fileSizeBytes") ||
      !body["fileSizeBytes"].is_number_unsigned() || body.value("partSizeMb", 0) != 10) {
    return Answer::text(400, "fileSizeBytes and a partSizeMb of 10 are required");
  }
  const std::string n = std::to_string(++reports_made_);
  MultipartUpload upload{.report_id = "report-" + n,
                         .upload_id = "upload-" + n,
                         .key = "logs/report-" + n + ".txt",
                         .file_size = body["fileSizeBytes"].get<std::uint64_t>()};
  // Rounds up: 26,214,400 bytes gives 3 parts, and 0 bytes gives 0.
  const std::uint64_t parts = (upload.file_size + kMultipartPartSize - 1) / kMultipartPartSize;
  Json part_urls = Json::array();
  for (std::uint64_t part = 1; part <= parts; ++part) {
    // These are the keys complete_multipart looks up: parts/upload-N/1, parts/upload-N/2, and so
    // on.
    const std::string key = "parts/" + upload.upload_id + "/" + std::to_string(part);
    part_urls.push_back({{"partNumber", part},
                         {"uploadUrl", storage_url(key) + "?X-Amz-Signature=secret-" + n + "-" +
                                           std::to_string(part)}});
  }
  Json data = {{"reportId", upload.report_id},
               {"uploadId", upload.upload_id},
               {"key", upload.key},
               {"totalParts", parts},
               {"partUrls", part_urls},
               {"expiresAt", "2030-01-01T00:00:00Z"}};
  multipart_[upload.upload_id] = upload;
  return Answer::json(Json{{"data", data}}.dump());
}

Answer FakeBackend::complete_multipart(const RecordedRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("uploadId") || !body["uploadId"].is_string() ||
      !body.contains("parts") || !body["parts"].is_array()) {
    return Answer::text(400, "uploadId and parts are required");
  }
  const auto it = multipart_.find(body["uploadId"].get<std::string>());
  if (it == multipart_.end())
    return Answer::text(404, "no such upload");
  MultipartUpload& upload = it->second;
  if (upload.aborted || upload.completed)
    return Answer::text(409, "the upload is closed");
  if (body.value("reportId", "") != upload.report_id || body.value("key", "") != upload.key)
    return Answer::text(400, "reportId or key do not match the upload");
  const std::uint64_t parts = (upload.file_size + kMultipartPartSize - 1) / kMultipartPartSize;
  if (body["parts"].size() != parts)
    return Answer::text(400, "the part list does not cover the file");
  std::uint64_t size = 0;
  std::vector<std::string> digests;
  std::uint64_t expected = 1;
  for (const auto& part : body["parts"]) {
    // Parts must be numbered exactly 1..n in that order; a missing partNumber reads as 0 and
    // fails.
    if (part.value("partNumber", 0) != static_cast<std::int64_t>(expected))
      return Answer::text(400, "parts must be listed 1, 2, 3, ... in order");
    const auto stored = storage_.find("parts/" + upload.upload_id + "/" + std::to_string(expected));
    if (stored == storage_.end())
      return Answer::text(400, "part " + std::to_string(expected) + " was never stored");
    // Compares the stored ETag without quotes to the client's eTag, with "?" when eTag is missing.
    // A part stored without an ETag always fails here.
    if (!stored->second.etag || trim_quotes(*stored->second.etag) != part.value("eTag", "?"))
      return Answer::text(400, "part " + std::to_string(expected) + " has another ETag");
    size += stored->second.size;
    digests.push_back(stored->second.sha256);
    ++expected;
  }
  // The stored part sizes must add up to the size declared when the upload was initiated.
  if (size != upload.file_size)
    return Answer::text(400, "the parts do not add up to the file size");
  // The assembled digest is made only if every part was hashed; otherwise it is left empty.
  const bool digested =
      std::none_of(digests.begin(), digests.end(), [](const auto& d) { return d.empty(); });
  storage_.insert_or_assign(
      upload.key, StoredObject{.size = size, .sha256 = digested ? assembled_digest(digests) : ""});
  upload.completed = true;
  return Answer::json(Json{{"data", {{"reportId", upload.report_id}}}}.dump());
}

Answer FakeBackend::abort_multipart(const RecordedRequest& request) {
  const Json body = Json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("uploadId") || !body["uploadId"].is_string())
    return Answer::text(400, "uploadId is required");
  const auto it = multipart_.find(body["uploadId"].get<std::string>());
  if (it == multipart_.end())
    return Answer::text(404, "no such upload");
  // Marks the upload aborted whatever its state; a later complete then gets 409.
  it->second.aborted = true;
  return Answer::json("{}");
}

void FakeBackend::handle_control(const httplib::Request& req, httplib::Response& res) {
  const auto fail = [&](const std::string& message) {
    res.status = 400;
    res.set_content(message, "text/plain");
  };
  Json body;
  if (req.method == "POST") {
    // An empty body counts as {}.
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
      // The replace handler turns bytes that are not UTF-8 into replacement characters, so dump
      // does not throw on binary bodies.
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
      // method and path are required: at() throws when one is missing, the catch below answers
      // 400, and nothing is registered.
      const std::string method = body.at("method").get<std::string>();
      const std::string path = body.at("path").get<std::string>();
      // "once" queues the answer for a single use; otherwise it becomes the standing answer.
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
    } else if (req.method == "POST" && what == "storage") {
      if (body.contains("bodyLimit"))
        set_storage_body_limit(body["bodyLimit"].get<std::uint64_t>());
      const std::string etag = body.value("etag", "quoted");
      set_storage_etag_mode(etag == "bare"    ? EtagMode::kBare
                            : etag == "none"  ? EtagMode::kNone
                            : etag == "fixed" ? EtagMode::kFixed
                                              : EtagMode::kQuoted,
                            body.value("fixedEtag", ""));
    } else if (req.method == "POST" && what == "hold-storage") {
      std::string prefix = body.at("keyPrefix").get<std::string>();
      // hold_storage takes mutex_ itself, so it is called before the lock below is taken.
      auto latch = hold_storage(prefix);
      std::lock_guard lock(mutex_);
      control_holds_.emplace_back(std::move(prefix), std::move(latch));
    } else if (req.method == "POST" && what == "release-storage") {
      const std::string prefix = body.at("keyPrefix").get<std::string>();
      std::vector<std::shared_ptr<Latch>> released;
      {
        std::lock_guard lock(mutex_);
        // Takes out every control hold with exactly this prefix, then releases them outside the
        // lock.
        std::erase_if(control_holds_, [&](auto& hold) {
          if (hold.first != prefix)
            return false;
          released.push_back(hold.second);
          return true;
        });
      }
      if (released.empty())
        return fail("no storage hold on " + prefix);
      for (const auto& latch : released)
        latch->release();
    } else if (req.method == "POST" && what == "reset") {
      // Leaves the token, refresh mode, sign-in page, storage settings and holds as they are.
      std::lock_guard lock(mutex_);
      routes_.clear();
      requests_.clear();
      storage_.clear();
      multipart_.clear();
      storage_answer_order_.clear();
    } else {
      res.status = 404;
      res.set_content("unknown control route", "text/plain");
      return;
    }
  } catch (const Json::exception& e) {
    // A missing field or a value of the wrong type gives a 400 carrying the JSON library's
    // message.
    return fail(e.what());
  }
  // Routes that set no body answer with an empty JSON object.
  if (res.body.empty())
    res.set_content("{}", "application/json");
}

}  // namespace quillmar::testing
