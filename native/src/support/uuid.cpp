/*
 * Makes random version-4 UUID text. random_bytes16 fills 16 bytes from getrandom, and
 * format_uuid_v4 sets the version and variant bits in its own copy of the bytes, then writes them
 * as lowercase hex with dashes; uuid_v4 chains the two.
 */
#include "support/uuid.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sys/random.h>

namespace quillmar::support {

std::array<std::uint8_t, 16> random_bytes16() {
  std::array<std::uint8_t, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    // getrandom may return fewer bytes than asked for, so each call continues at the offset the
    // previous calls reached; a call interrupted by a signal is retried.
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      // Without a random source no identifier can be trusted to be unique.
      std::fputs("the system random source failed\n", stderr);
      std::abort();
    }
    filled += static_cast<std::size_t>(got);
  }
  return bytes;
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  // The high nibble of byte 6 becomes 4, the version; byte 8 keeps its low six bits under the
  // variant bits 10.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // make the 36 reserved characters.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string uuid_v4() {
  return format_uuid_v4(random_bytes16());
}

}  // namespace quillmar::support
