#pragma once

#include <string>
#include <string_view>

namespace quillmar::tools {

// Writes bytes as a C++ string-literal expression (several adjacent literals), so
// that large bodies compile quickly. Every byte survives unchanged, NUL included.
std::string bytes_literal(std::string_view bytes);

// A C++ identifier or string literal for a short text (keys, hashes).
std::string text_literal(std::string_view text);

// Splits "a::b::c" into the namespace "a::b" and the name "c".
struct QualifiedName {
  std::string namespace_name;
  std::string name;
};
QualifiedName split_qualified(std::string_view qualified);

}  // namespace quillmar::tools
