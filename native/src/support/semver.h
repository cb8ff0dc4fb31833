#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/error.h"

namespace quillmar::support {

// A semantic version (MAJOR.MINOR.PATCH[-PRERELEASE][+BUILD], semver.org 2.0.0).
// Ordering is semver precedence: build metadata is ignored, and a pre-release comes
// before its release.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;
  std::string build;

  // Accepts one leading "v", as release tags are often written.
  static Result<SemVer> parse(std::string_view text);

  // The canonical text, without a "v".
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

}  // namespace quillmar::support
