#pragma once

#include <algorithm>
#include <string_view>

namespace quillmar::support {

// A-Z folded to a-z; every other byte kept.
inline char fold_ascii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Equal after folding ASCII letters, as Windows names and Valve's keys compare.
inline bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return fold_ascii(x) == fold_ascii(y);
         });
}

}  // namespace quillmar::support
