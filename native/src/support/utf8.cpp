/*
 * Validates and repairs UTF-8 with one shared decoder, sequence_length, which accepts only
 * shortest-form sequences of Unicode scalar values. is_valid_utf8 adds an ASCII fast path around
 * it, and utf8_lossy replaces each rejected byte with U+FFFD.
 */
#include "support/utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmar::support {
namespace {

// Length of the valid sequence starting at bytes[i], or 0 when it is invalid.
std::size_t sequence_length(std::string_view bytes, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80)
    return 1;
  std::size_t length;
  // The second byte's range is narrowed by lead byte: E0 and F0 exclude overlong forms, ED
  // excludes surrogates, and F4 stops at U+10FFFF. Later bytes need only be continuation bytes.
  std::uint8_t low = 0x80, high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0)
      low = 0xA0;
    if (b0 == 0xED)
      high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0)
      low = 0x90;
    if (b0 == 0xF4)
      high = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; no byte past the end is read.
  if (i + length > bytes.size())
    return 0;
  const std::uint8_t b1 = byte(i + 1);
  if (b1 < low || b1 > high)
    return 0;
  for (std::size_t k = 2; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80)
      return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* const data = bytes.data();
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // ASCII, the common case of combat-log lines, sixteen bytes at a time.
    while (i + 16 <= size) {
      std::uint64_t a, b;
      // memcpy loads eight bytes with no alignment or aliasing concerns; any byte with its high
      // bit set ends the fast path.
      std::memcpy(&a, data + i, 8);
      std::memcpy(&b, data + i + 8, 8);
      if (((a | b) & kHighBits) != 0)
        break;
      i += 16;
    }
    while (i < size && static_cast<std::uint8_t>(data[i]) < 0x80)
      ++i;
    if (i == size)
      break;
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0)
      return false;
    i += length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const std::size_t length = sequence_length(bytes, i);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      // Only one byte is replaced before the next try, so a truncated "\xE2\x82" becomes two
      // replacement characters.
      ++i;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

}  // namespace quillmar::support
