/*
 * Computes the hash source used to allow an inline script: the SHA-256 of the text after its line
 * endings are normalised, encoded in padded standard base64 and wrapped as 'sha256-...'.
 */
#include "embed/script_hash.h"

#include <sodium.h>

namespace quillmar::tools {

std::string normalize_line_endings(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      out += '\n';
      // A CR followed by LF becomes a single LF, so "a\r\nb\rc" becomes "a\nb\nc".
      if (i + 1 < text.size() && text[i + 1] == '\n')
        ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string script_hash(std::string_view script_text) {
  const std::string normalized = normalize_line_endings(script_text);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalized.data()),
                     normalized.size());
  // The buffer size from libsodium includes room for the terminating NUL.
  char base64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

}  // namespace quillmar::tools
