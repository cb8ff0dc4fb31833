/*
 * Computes SHA-256 as lower-case hex with libsodium, over a string or over a byte range of a file.
 * Sha256 keeps the hash state behind a pointer so callers can feed it in pieces; update adds bytes
 * and hex finalizes the hash. sha256_file_hex reads the range in 1 MiB chunks through one Sha256.
 */
#include "testing/digest.h"

#include <cstdio>
#include <vector>

#include <sodium.h>

namespace quillmar::testing {

struct Sha256::State {
  crypto_hash_sha256_state sha;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  crypto_hash_sha256_init(&state_->sha);
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
  crypto_hash_sha256_update(&state_->sha, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// hex finalizes the state, and each caller shown here calls it once, after its last update.
std::string Sha256::hex() {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state_->sha, digest);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : digest) {
    // High nibble first: byte 0xA5 gives "a5", so the 32-byte digest becomes 64 characters.
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 sha;
  sha.update(bytes);
  return sha.hex();
}

std::string sha256_file_hex(const std::filesystem::path& path, std::uint64_t offset,
                            std::uint64_t length) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file)
    return {};
  // A length of UINT64_MAX means to the end of the file; then length is never reduced, and the
  // loop ends when fread returns 0.
  const bool to_end = length == UINT64_MAX;
  Sha256 sha;
  std::vector<char> buffer(1 << 20);
  bool ok = fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0;
  while (ok && length > 0) {
    const std::size_t wanted = length < buffer.size() ? length : buffer.size();
    const std::size_t got = std::fread(buffer.data(), 1, wanted, file);
    if (got == 0) {
      ok = to_end;  // a range that runs past the end has no digest
      break;
    }
    sha.update(std::string_view(buffer.data(), got));
    if (!to_end)
      length -= got;
  }
  std::fclose(file);
  // An empty string stands for a file that won't open, a failed seek, or a range running past the
  // end.
  return ok ? sha.hex() : std::string();
}

}  // namespace quillmar::testing
