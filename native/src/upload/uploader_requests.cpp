/*
 * Request helpers shared by uploads: a log PUT declared with the text content type, and a
 * formatter for error statuses.
 */
#include "upload/uploader_requests.h"

#include "support/http_status.h"
#include "support/utf8.h"
#include "upload/storage_put.h"

namespace quillmar::upload {

support::HttpRequest log_put(const std::string& url, support::FileRange body,
                             std::stop_token cancel) {
  return storage_put(url, std::move(body), {{"Content-Type", std::string(kLogContentType)}},
                     std::move(cancel));
}

support::Error status_failure(std::string_view what, const support::HttpResponse& response) {
  // A body that could not be read is left empty, giving "<what> (<status>): " with nothing after
  // it. Other bodies are converted to text lossily instead of failing.
  const std::string body = response.body_error ? std::string() : support::utf8_lossy(response.body);
  return support::Error(std::string(what) + " (" + support::status_text(response.status) +
                        "): " + body);
}

}  // namespace quillmar::upload
