#include "upload/uploader_requests.h"

#include "support/http_status.h"
#include "support/utf8.h"
#include "upload/storage_put.h"

namespace quillmar::upload {

support::HttpRequest backend_request(std::string_view method, const std::string& url,
                                     const std::string& token,
                                     std::optional<std::string> json_body) {
  support::HttpRequest request;
  request.method = std::string(method);
  request.url = url;
  request.headers.emplace_back("Authorization", "Bearer " + token);
  if (json_body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(*json_body);
  }
  request.keep_head_on_body_failure = true;
  return request;
}

support::HttpRequest log_put(const std::string& url, support::FileRange body,
                             std::stop_token cancel) {
  return storage_put(url, std::move(body), {{"Content-Type", std::string(kLogContentType)}},
                     std::move(cancel));
}

support::Error status_failure(std::string_view what, const support::HttpResponse& response) {
  const std::string body = response.body_error ? std::string() : support::utf8_lossy(response.body);
  return support::Error(std::string(what) + " (" + support::status_text(response.status) +
                        "): " + body);
}

}  // namespace quillmar::upload
