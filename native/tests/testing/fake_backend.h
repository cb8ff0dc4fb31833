#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace quillmar::testing {

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // raw path, without the query
  std::string query;   // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// Holds scripted answers until a test releases them; counts who waits.
class Latch {
 public:
  void release();
  // Real time, bounded: until `count` requests wait here.
  bool wait_for_arrivals(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // The server's side: waits until released (at most a minute, so a forgotten latch
  // cannot hang the suite).
  void arrive_and_wait();

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t arrivals_ = 0;
  bool released_ = false;
};

// A scripted answer.
struct Answer {
  enum class Drop {
    kNone,
    kBeforeHead,  // the connection ends before any byte of the answer
    kAfterHead,   // the head (with the full Content-Length) and `drop_after_bytes` of the body
  };

  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  std::shared_ptr<Latch> latch;
  Drop drop = Drop::kNone;
  std::size_t drop_after_bytes = 0;
  // Answer 401 "unauthorized" unless the bearer token is the fake's current token.
  bool require_token = false;

  static Answer json(std::string body, int status = 200);
  static Answer text(int status, std::string body = {});
};

// The refresh endpoint POST /api/desktop/refresh-token (when not scripted).
enum class RefreshMode {
  kAcceptCurrentToken,  // renews when the bearer is the current token, 401 otherwise
  kRefuse,              // always 401 "unauthorized"
};

// The product web site's sign-in page GET /authentication/desktop (when not
// scripted): sends the browser on to the callback named by its `port` and `state`.
struct SignInPage {
  bool approve = true;
  std::string user_id = "user-1";
  std::string expires_at = "2030-01-01T00:00:00Z";
  std::string error = "access_denied";
};

// An in-process fake of the backend, of the sign-in page and of presigned storage, on
// 127.0.0.1 at an ephemeral port. Every request is recorded; answers are scripted per
// method and raw path. Thread-safe.
class FakeBackend {
 public:
  FakeBackend();
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>": the API base, the web base and the storage host.
  std::string base_url() const;

  // The standing answer of `method` `path` (raw path, without the query).
  void on(const std::string& method, const std::string& path, Answer answer);
  // A one-shot answer; queued answers are used in order before the standing one.
  void queue(const std::string& method, const std::string& path, Answer answer);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view method, std::string_view path) const;
  // Real time, bounded: until at least `count` requests were recorded.
  bool wait_for_requests(std::size_t count,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  void clear_requests();
  // Connections accepted so far (kept-alive connections carry several requests).
  std::size_t connection_count() const { return connections_; }

  // The token the fake accepts (refresh, and answers with require_token).
  void set_current_token(std::string token);
  std::string current_token() const;
  // Tokens issued by a refresh are "refreshed-1", "refreshed-2", ...
  void set_refresh_mode(RefreshMode mode, std::int64_t expires_in = 3600);
  // Tokens issued by the sign-in page are "signed-in-1", "signed-in-2", ...
  void set_sign_in_page(SignInPage page);

  // Presigned storage: PUT <storage_url(key)> keeps the body; the answer carries an
  // ETag (quoted, or none when switched off).
  std::string storage_url(std::string_view key) const;
  std::optional<std::string> stored(std::string_view key) const;
  void set_storage_etag(bool quoted_etag);

  // Routes under /__fake/ that let another process script the fake and read what it
  // recorded (the executable for browser tests); off by default.
  void enable_control_routes();

 private:
  struct Route {
    std::deque<Answer> queued;
    std::optional<Answer> standing;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  std::optional<Answer> scripted(const std::string& method, const std::string& path);
  Answer built_in(const RecordedRequest& request);
  void apply(const Answer& answer, const httplib::Request& req, httplib::Response& res);
  void handle_control(const httplib::Request& req, httplib::Response& res);

  std::atomic<std::size_t> connections_ = 0;
  std::unique_ptr<httplib::Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable recorded_;
  std::map<std::string, Route> routes_;  // "METHOD path"
  std::vector<RecordedRequest> requests_;
  std::string current_token_;
  RefreshMode refresh_mode_ = RefreshMode::kAcceptCurrentToken;
  std::int64_t refresh_expires_in_ = 3600;
  int issued_ = 0;
  SignInPage sign_in_page_;
  std::map<std::string, std::string, std::less<>> storage_;
  bool quoted_etag_ = true;
  bool control_routes_ = false;
  std::vector<std::shared_ptr<Latch>> latches_;
};

}  // namespace quillmar::testing
