#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::shell {

// A semantic version: MAJOR.MINOR.PATCH with an optional "-pre-release" and "+build".
struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre_release;
  std::string build;

  std::string to_string() const;
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

support::Result<SemanticVersion> parse_semantic_version(std::string_view text);

}  // namespace quillmar::shell
