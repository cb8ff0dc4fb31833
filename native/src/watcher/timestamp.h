#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "support/clock.h"

namespace quillmar::watcher {

// The line's time in milliseconds since 1970, reading the log's wall time as UTC. A
// date without a year takes the current UTC year of `clock`. Fractions of one, two and
// three digits are tenths, hundredths and thousandths; of four or more digits the
// first three are the milliseconds (newer clients append their UTC offset in hours
// right after them: "11.5382" is 538 ms at offset +2).
std::optional<std::int64_t> parse_log_timestamp(std::string_view line, const support::Clock& clock);

}  // namespace quillmar::watcher
