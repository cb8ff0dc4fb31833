#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "support/error.h"
#include "support/http_client.h"

namespace quillmar::upload {

// The content type every stored log is declared with and written as.
inline constexpr std::string_view kLogContentType = "text/plain";

// A PUT of a file range to a presigned storage address, declared as a log.
support::HttpRequest log_put(const std::string& url, support::FileRange body,
                             std::stop_token cancel = {});

// "<what> (<status>): <body>", the body as text (empty when it could not be read).
support::Error status_failure(std::string_view what, const support::HttpResponse& response);

}  // namespace quillmar::upload
