#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/http_client.h"

namespace quillmar::upload {

// The content type every stored log is declared with and written as.
inline constexpr std::string_view kLogContentType = "text/plain";

// Storage writes have no whole-request time-out, which a slow uplink would hit by
// design; a connect time-out and a stall limit bound them instead.
inline constexpr std::chrono::seconds kStorageConnectTimeout{10};
inline constexpr support::StallLimit kStorageStallLimit{.bytes_per_second = 1024,
                                                        .period = std::chrono::seconds(60)};

// A request of the uploader to the backend: the bearer token and, where given, a JSON
// body. An error status whose body breaks off still counts as an answer.
support::HttpRequest backend_request(std::string_view method, const std::string& url,
                                     const std::string& token,
                                     std::optional<std::string> json_body = std::nullopt);

// A PUT of a file range to a presigned storage address: the log content type, never
// the bearer token, and the storage limits above.
support::HttpRequest storage_put(const std::string& url, support::FileRange body,
                                 std::stop_token cancel = {});

// "<what> (<status>): <body>", the body as text (empty when it could not be read).
support::Error status_failure(std::string_view what, const support::HttpResponse& response);

}  // namespace quillmar::upload
