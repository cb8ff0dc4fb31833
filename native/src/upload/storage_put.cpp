/*
 * Builds the PUT to presigned storage, with either an in-memory string or a file range as the
 * body, and without any bearer token.
 */
#include "upload/storage_put.h"

namespace quillmar::upload {

support::HttpRequest storage_put(std::string url, StorageBody body,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 std::stop_token cancel) {
  support::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.headers = std::move(headers);
  // Whichever alternative the variant holds is moved into the request body.
  std::visit([&](auto&& value) { request.body = std::move(value); }, std::move(body));
  // Zero sets no whole-request limit, so only the connect timeout and the stall limit below can
  // end the PUT.
  request.timeout = std::chrono::milliseconds(0);
  request.connect_timeout = kStorageConnectTimeout;
  request.stall_limit = kStorageStallLimit;
  request.cancel = std::move(cancel);
  request.keep_head_on_body_failure = true;
  return request;
}

}  // namespace quillmar::upload
