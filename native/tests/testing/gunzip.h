#pragma once

#include <string>

namespace quillmar::testing {

struct Gunzipped {
  std::string data;  // every member's content, concatenated
  int members = 0;   // complete gzip members read
};

// Decompresses every member of a gzip stream, so that a test can tell one member
// from several; stops at the first damaged byte.
Gunzipped gunzip(const std::string& compressed);

}  // namespace quillmar::testing
