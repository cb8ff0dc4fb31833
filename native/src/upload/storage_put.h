#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "support/http_client.h"

namespace quillmar::upload {

// A PUT to presigned storage may take as long as the uplink needs: it is ended only
// when less than 1 KiB/s moves for 60 s (or the connection cannot be made within the
// client's connect time-out), never by a whole-request time-out.
inline constexpr support::StallLimit kStorageStallLimit{1024, std::chrono::seconds(60)};

using StorageBody = std::variant<std::string, support::FileRange>;

// The PUT of `body` to a presigned address with the given headers: the stall limit
// above and no whole-request time-out. It never carries the bearer token.
support::HttpRequest storage_put(std::string url, StorageBody body,
                                 std::vector<std::pair<std::string, std::string>> headers);

}  // namespace quillmar::upload
