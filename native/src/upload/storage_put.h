#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/http_client.h"

namespace quillmar::upload {

// A PUT to presigned storage may take as long as the uplink needs: it is ended only
// when less than 1 KiB/s moves for 60 s, or when the connection cannot be made within
// 10 s, never by a whole-request time-out.
inline constexpr std::chrono::seconds kStorageConnectTimeout{10};
inline constexpr support::StallLimit kStorageStallLimit{.bytes_per_second = 1024,
                                                        .period = std::chrono::seconds(60)};

using StorageBody = std::variant<std::string, support::FileRange>;

// The PUT of `body` to a presigned address with the given headers and the limits
// above. It never carries the bearer token. An error status whose body breaks off is
// still the storage's answer.
support::HttpRequest storage_put(std::string url, StorageBody body,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 std::stop_token cancel = {});

}  // namespace quillmar::upload
