#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillmar::support {

// Reads an RFC 3339 date-time with its offset ("2025-01-31T12:00:00Z",
// "2025-01-31 12:00:00.5+01:00") as whole Unix seconds. The date and the time may be
// separated by "T", "t" or a blank; a fraction of a second is allowed and dropped; the
// offset is "Z", "z" or ±hh:mm; a leap second (:60) counts as :59. Anything else,
// including an impossible date, is nullopt.
std::optional<std::int64_t> parse_rfc3339_unix_seconds(std::string_view text);

}  // namespace quillmar::support
