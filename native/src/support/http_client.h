#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/error.h"
#include "support/http_status.h"

namespace quillmar::support {

struct HttpClientConfig {
  // Whole-request time-out; none: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::string user_agent;
  // The largest response body taken (kept or streamed); a larger one fails the request.
  std::uint64_t max_body_bytes = 16 * 1024 * 1024;
};

// Ends a transfer that moves fewer than `bytes_per_second` for `period`: the bound
// for transfers that a whole-request time-out would cut off on a slow line.
struct StallLimit {
  std::uint32_t bytes_per_second = 1024;
  std::chrono::seconds period{60};
};

// A body streamed from a part of a file, so large uploads never sit in memory.
struct FileRange {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  // A descriptor of the file that the caller opened (and closes after the request),
  // read in place of opening `path`. A failed read of it fails the request with the
  // system's error text ("failed to fill whole buffer" where the file ends early),
  // which failed_reading_body_file tells apart from the network's failures.
  int fd = -1;
};

// True for the failure of a request whose body could not be read from the caller's
// descriptor: a fault of the local file, not of the network or the server.
bool failed_reading_body_file(const Error& error);

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::monostate, std::string, FileRange> body;
  // Overrides the client's whole-request time-out for this request; zero: no limit.
  std::optional<std::chrono::milliseconds> timeout;
  // Overrides the client's connect time-out for this request.
  std::optional<std::chrono::milliseconds> connect_timeout;
  std::optional<StallLimit> stall_limit;
  // When set, the body of a 2xx response is handed over chunk by chunk instead of being
  // kept (other bodies are kept in `body`); `total` is the announced Content-Length, if
  // any. Returning false cancels.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body_chunk;
  // Overrides the client's largest response body for this request.
  std::optional<std::uint64_t> max_body_bytes;
  // Cancels the transfer when stop is requested.
  std::stop_token cancel;
  // When set, a transfer that fails after the final response head arrived answers that
  // response with `body_error` set (and the body received so far) instead of failing.
  bool keep_head_on_body_failure = false;
};

struct HttpResponse {
  int status = 0;
  // Names in lower case, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Why the body could not be read whole (see keep_head_on_body_failure).
  std::optional<std::string> body_error;

  bool success() const { return status >= 200 && status < 300; }
  // The first header with this name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

// One configured client per use. No default headers are added, redirects are never
// followed, and transport error texts never contain the URL or the headers.
// Connections are kept open and reused by the next request to the same server (copies
// of a client share them). Thread-safe: requests at the same time use transfers and
// connections of their own.
class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientConfig config);

  Result<HttpResponse> send(const HttpRequest& request) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  class Connections;

  HttpClient(HttpClientConfig config, std::shared_ptr<Connections> connections)
      : config_(std::move(config)), connections_(std::move(connections)) {}
  HttpClientConfig config_;
  std::shared_ptr<Connections> connections_;
};

}  // namespace quillmar::support
