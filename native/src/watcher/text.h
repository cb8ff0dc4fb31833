#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillmar::watcher {

// Byte length of the Unicode whitespace character (White_Space property) that starts
// at `at`, or 0 when there is none. ASCII is decided by one comparison.
inline std::size_t whitespace_length_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
  const std::size_t left = text.size() - at;
  const unsigned char b0 = byte(0);
  if (b0 < 0x80)
    return (b0 == ' ' || (b0 >= '\t' && b0 <= '\r')) ? 1 : 0;
  if (b0 == 0xC2 && left >= 2)
    return (byte(1) == 0x85 || byte(1) == 0xA0) ? 2 : 0;  // U+0085, U+00A0
  if (left < 3)
    return 0;
  const unsigned char b1 = byte(1), b2 = byte(2);
  if (b0 == 0xE1)
    return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80) {
    // U+2000 to U+200A, U+2028, U+2029, U+202F
    return (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80 ? 3 : 0;
  }
  if (b0 == 0xE2 && b1 == 0x81)
    return b2 == 0x9F ? 3 : 0;  // U+205F
  if (b0 == 0xE3)
    return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;  // U+3000
  return 0;
}

// Byte length of the whitespace character that ends right before `end`, or 0.
inline std::size_t whitespace_length_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    const std::size_t start = end - length;
    // Only a lead byte can start a character.
    if ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      continue;
    return whitespace_length_at(text.substr(0, end), start) == length ? length : 0;
  }
  return 0;
}

}  // namespace quillmar::watcher
