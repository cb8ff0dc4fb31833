#pragma once

#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::shell {

// A glob pattern: "?" one character, "*" any run, "**" any run across "/", "[...]" a
// character class ("[!...]" negated). With `star_crosses_slash` off, "*" and "?" stop
// at "/" (paths); with it on, "*" matches anything (addresses).
class Glob {
 public:
  static support::Result<Glob> compile(std::string_view pattern, bool star_crosses_slash);

  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  Glob(std::string pattern, bool star_crosses_slash)
      : pattern_(std::move(pattern)), star_crosses_slash_(star_crosses_slash) {}

  std::string pattern_;
  bool star_crosses_slash_;
};

}  // namespace quillmar::shell
