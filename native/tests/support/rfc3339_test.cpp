/*
 * Checks parse_rfc3339_unix_seconds against a table of texts and expected Unix seconds, with
 * nullopt for every text it must refuse.
 */
#include "support/rfc3339.h"

#include <gtest/gtest.h>

namespace quillmar::support {
namespace {

TEST(Rfc3339Test, Parsing) {
  // +01:00 gives 1738324800 − 3600 = 1738321200, and −01:30 adds 5400. Fractions are dropped,
  // lower-case t and z and a space separator are taken, and second 60 gives the same value as :59.
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"2025-01-31T12:00:00Z", 1738324800},
      {"2025-01-31T12:00:00+01:00", 1738321200},
      {"2025-01-31T12:00:00-01:30", 1738330200},
      {"2025-01-31t12:00:00.123456789z", 1738324800},
      {"2025-01-31 12:00:00Z", 1738324800},
      {"2024-02-29T00:00:00Z", 1709164800},
      {"2016-12-31T23:59:60Z", 1483228799},
      {"1969-12-31T23:59:59Z", -1},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T12:60:00Z", std::nullopt},
      {"2025-01-31T12:00:61Z", std::nullopt},
      {"2025-01-31T12:00:00", std::nullopt},
      {"2025-01-31T12:00:00.Z", std::nullopt},
      {"2025-01-31T12:00:00+0100", std::nullopt},
      {"2025-01-31T12:00:00+24:00", std::nullopt},
      {"2025-01-31T12:00:00Z ", std::nullopt},
      {"2025-01-31", std::nullopt},
      {"tomorrow", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, seconds] : cases)
    EXPECT_EQ(parse_rfc3339_unix_seconds(text), seconds) << text;
}

}  // namespace
}  // namespace quillmar::support
