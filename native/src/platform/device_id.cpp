/*
 * Derives a per-application device id from the machine id file. `device_id` reads the file, trims
 * it and hands a non-empty id to `app_specific_id`. That function keys HMAC-SHA256 with the
 * machine id over the fixed application id and formats the first 16 bytes as a UUID. A missing or
 * blank file, or a libsodium that fails to initialise, gives a fresh random UUID instead, so the
 * id stays the same across starts only while the file does.
 */
#include "platform/device_id.h"

#include <array>
#include <cstdint>

#include <sodium.h>

#include "support/files.h"
#include "support/uuid.h"

namespace quillmar::platform {
namespace {

// Fixed for this application; changing it changes every user's device id.
constexpr std::array<std::uint8_t, 16> kAppId = {0x6b, 0x2f, 0x41, 0x9c, 0xd3, 0x58, 0x4e, 0x07,
                                                 0xa1, 0x9e, 0x3c, 0x75, 0x12, 0xe8, 0xb4, 0x60};

// Strips leading and trailing whitespace, so "abc\n" gives "abc" and a string of only whitespace
// gives an empty string.
std::string trim_whitespace(const std::string& text) {
  const char* ws = " \t\r\n\v\f";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string::npos)
    return {};
  const auto last = text.find_last_not_of(ws);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string app_specific_id(const std::string& machine_id) {
  // A negative result means libsodium is unusable; a random id is returned rather than an unkeyed
  // value.
  if (sodium_init() < 0)
    return support::uuid_v4();
  std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(machine_id.data()),
                              machine_id.size());
  crypto_auth_hmacsha256_update(&state, kAppId.data(), kAppId.size());
  crypto_auth_hmacsha256_final(&state, mac.data());
  std::array<std::uint8_t, 16> bytes{};
  // Only the first 16 of the 32 MAC bytes are kept and handed to the formatter.
  std::copy_n(mac.begin(), bytes.size(), bytes.begin());
  return support::format_uuid_v4(bytes);
}

std::string device_id(const std::filesystem::path& machine_id_file) {
  auto content = support::read_file(machine_id_file);
  if (content) {
    // Trimming keeps the file's trailing newline out of the key, so "abc\n" and "abc" hash alike.
    const std::string id = trim_whitespace(*content);
    if (!id.empty())
      return app_specific_id(id);
  }
  // Reached when the read fails or the file holds only whitespace.
  return support::uuid_v4();
}

}  // namespace quillmar::platform
