#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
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
};

// A body streamed from a part of a file, so large uploads never sit in memory.
struct FileRange {
  std::filesystem::path path;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// A transfer slower than `bytes_per_second` for a whole `period`, in either direction,
// is ended with a time-out.
struct StallLimit {
  std::uint32_t bytes_per_second = 0;
  std::chrono::seconds period{0};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::variant<std::monostate, std::string, FileRange> body;
  // Overrides the client's whole-request time-out for this request; zero removes it.
  std::optional<std::chrono::milliseconds> timeout;
  // Ends the transfer when it stalls (with or without a whole-request time-out).
  std::optional<StallLimit> stall_limit;
  // When set, the body of a 2xx response is handed over chunk by chunk instead of being
  // kept (other bodies are kept in `body`); `total` is the announced Content-Length, if
  // any. Returning false cancels.
  std::function<bool(std::string_view chunk, std::optional<std::uint64_t> total)> on_body_chunk;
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
// Thread-safe: each send uses its own transfer.
class HttpClient {
 public:
  static Result<HttpClient> create(HttpClientConfig config);

  Result<HttpResponse> send(const HttpRequest& request) const;

  const HttpClientConfig& config() const { return config_; }

 private:
  explicit HttpClient(HttpClientConfig config) : config_(std::move(config)) {}
  HttpClientConfig config_;
};

}  // namespace quillmar::support
