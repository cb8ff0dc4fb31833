#include "upload/storage_put.h"

namespace quillmar::upload {

support::HttpRequest storage_put(std::string url, StorageBody body,
                                 std::vector<std::pair<std::string, std::string>> headers) {
  support::HttpRequest request;
  request.method = "PUT";
  request.url = std::move(url);
  request.headers = std::move(headers);
  std::visit([&](auto&& value) { request.body = std::move(value); }, std::move(body));
  request.timeout = std::chrono::milliseconds(0);
  request.stall_limit = kStorageStallLimit;
  // An error status whose body breaks off is still the storage's answer.
  request.keep_head_on_body_failure = true;
  return request;
}

}  // namespace quillmar::upload
