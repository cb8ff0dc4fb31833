/*
 * Encodes and decodes standard padded base64 through libsodium.
 */
#include "support/base64.h"

#include <sodium.h>

namespace quillmar::support {

std::string encode_base64(std::string_view bytes) {
  // The encoded length libsodium gives includes room for a terminating NUL, which is removed
  // below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

Result<std::string> decode_base64(std::string_view text) {
  if (sodium_init() < 0)
    return fail("the cryptography library could not be initialised");
  // Decoded data is never longer than its base64 text, so a buffer of the text's size is always
  // large enough.
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // "\r\n" makes line breaks ignored, and the `end` check turns any unparsed trailing characters
  // into an error instead of a silent stop.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), "\r\n", &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return fail("invalid base64");
  }
  out.resize(length);
  return out;
}

}  // namespace quillmar::support
