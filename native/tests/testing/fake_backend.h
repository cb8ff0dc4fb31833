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
class ContentReader;
}  // namespace httplib

namespace quillmar::testing {

// One request as the fake received it.
struct RecordedRequest {
  std::string method;
  std::string target;  // raw path and query, as sent
  std::string path;    // raw path, without the query
  std::string query;   // raw query, without "?"
  std::vector<std::pair<std::string, std::string>> headers;
  // Empty for a storage PUT larger than the storage's body limit.
  std::string body;
  std::uint64_t body_size = 0;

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

// What the fake storage keeps of one PUT, or of one completed multipart upload.
struct StoredObject {
  std::uint64_t size = 0;
  // SHA-256 of the body, lower-case hex. An assembled object carries the SHA-256 of
  // its parts' hex digests in order (see assembled_digest). Empty while digests are off.
  std::string sha256;
  // The body, while it is no larger than the body limit (never for assembled objects).
  std::optional<std::string> body;
  // The ETag header the storage answered with, if any.
  std::optional<std::string> etag;
};

// The ETag header of storage answers: quoted or bare content hashes, none, or one
// fixed value for every answer.
enum class EtagMode { kQuoted, kBare, kNone, kFixed };

// A multipart upload opened through the built-in initiate route.
struct MultipartUpload {
  std::string report_id;
  std::string upload_id;
  std::string key;
  std::uint64_t file_size = 0;
  bool completed = false;
  bool aborted = false;
};

// The digest the fake gives an object assembled from parts with these digests.
std::string assembled_digest(const std::vector<std::string>& part_digests);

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
  // Drops the standing and queued answers of `method` `path`.
  void forget(const std::string& method, const std::string& path);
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

  // Storage bodies are read as they arrive and hashed; bodies larger than the limit
  // are not kept (default: every body is kept). Without digests only sizes are kept
  // (for benchmarks, where hashing would make the fake the bottleneck).
  void set_storage_body_limit(std::uint64_t bytes);
  void set_storage_digests(bool on);
  void set_storage_etag_mode(EtagMode mode, std::string fixed_value = {});
  std::optional<StoredObject> stored_object(std::string_view key) const;
  // Storage PUTs to keys beginning with `key_prefix` wait, once their body has arrived,
  // until the latch is released.
  std::shared_ptr<Latch> hold_storage(std::string key_prefix);
  // Storage PUTs to keys beginning with `key_prefix` stop reading their body once
  // `after_bytes` of it arrived, until the latch is released: the sender is then
  // midway through its body.
  std::shared_ptr<Latch> hold_storage_body(std::string key_prefix, std::uint64_t after_bytes);
  // Storage PUTs being received or answered now, and the most at any moment.
  std::size_t storage_puts_in_flight() const;
  std::size_t peak_storage_puts_in_flight() const;
  // Keys of the storage PUTs answered with success, in the order they were answered.
  std::vector<std::string> storage_answer_order() const;

  // Built-in presign and multipart routes (when not scripted): POST
  // /api/reports/presign, /api/reports/multipart/initiate, /complete and /abort. The
  // presigned addresses point at this storage and carry a secret-looking query. The
  // complete route assembles the listed parts into the upload's key (size and digest),
  // checking that they are stored, ascending and answered with the listed ETags.
  std::optional<MultipartUpload> multipart_upload(std::string_view upload_id) const;

  // Routes under /__fake/ that let another process script the fake and read what it
  // recorded (the executable for browser tests); off by default.
  void enable_control_routes();

 private:
  struct Route {
    std::deque<Answer> queued;
    std::optional<Answer> standing;
  };

  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_storage_put(const httplib::Request& req, httplib::Response& res,
                          const httplib::ContentReader& content_reader);
  RecordedRequest record(const httplib::Request& req, std::string body, std::uint64_t body_size);
  Answer store(const std::string& key, StoredObject object);
  Answer presign();
  Answer initiate_multipart(const RecordedRequest& request);
  Answer complete_multipart(const RecordedRequest& request);
  Answer abort_multipart(const RecordedRequest& request);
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
  std::map<std::string, StoredObject, std::less<>> storage_;
  std::uint64_t storage_body_limit_ = UINT64_MAX;
  bool storage_digests_ = true;
  std::uint64_t etags_made_ = 0;
  EtagMode etag_mode_ = EtagMode::kQuoted;
  std::string fixed_etag_;
  std::vector<std::pair<std::string, std::shared_ptr<Latch>>> storage_holds_;
  struct BodyHold {
    std::string key_prefix;
    std::uint64_t after_bytes = 0;
    std::shared_ptr<Latch> latch;
  };
  std::vector<BodyHold> storage_body_holds_;
  std::size_t storage_in_flight_ = 0;
  std::size_t storage_peak_in_flight_ = 0;
  std::vector<std::string> storage_answer_order_;
  std::map<std::string, MultipartUpload, std::less<>> multipart_;
  int reports_made_ = 0;
  bool control_routes_ = false;
  std::vector<std::shared_ptr<Latch>> latches_;
  // Storage holds made through the control routes, by key prefix, until released.
  std::vector<std::pair<std::string, std::shared_ptr<Latch>>> control_holds_;
};

}  // namespace quillmar::testing
