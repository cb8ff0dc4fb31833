/*
 * Helpers for writing generated C++ source: they turn arbitrary bytes into string-literal
 * expressions and split a qualified function name into its namespace and name.
 */
#include "embed/source_writer.h"

#include <cstdio>
#include <stdexcept>

namespace quillmar::tools {

std::string bytes_literal(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2 + 16);
  out += '"';
  std::size_t line = 0;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // Printable ASCII stays as is; everything else is a three-digit octal escape, which
    // never swallows the character after it.
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\' && c != '?') {
      out += c;
      ++line;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
      line += 4;
    }
    // Each escape counts as 4 output characters. Once a chunk reaches 96, the literal is closed
    // and a new one opened on the next line, and the compiler joins adjacent literals.
    if (line >= 96) {
      out += "\"\n\"";
      line = 0;
    }
  }
  out += '"';
  return out;
}

std::string text_literal(std::string_view text) {
  return bytes_literal(text);
}

QualifiedName split_qualified(std::string_view qualified) {
  const auto at = qualified.rfind("::");
  // The last "::" is taken, so "a::b::c" yields "a::b" and "c". A name without "::" or starting
  // with it has no namespace and is rejected.
  if (at == std::string_view::npos || at == 0)
    throw std::invalid_argument("expected a qualified function name: " + std::string(qualified));
  return {std::string(qualified.substr(0, at)), std::string(qualified.substr(at + 2))};
}

}  // namespace quillmar::tools
