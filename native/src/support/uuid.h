#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace quillmar::support {

// 16 bytes from the system random source.
std::array<std::uint8_t, 16> random_bytes16();

// Version 4, variant 10, lower case, 8-4-4-4-12 hex digits.
std::string uuid_v4();
// Formats 16 bytes as a UUID after setting the version-4 and variant bits.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace quillmar::support
