/*
 * Builds minisign-style key and signature files from a libsodium Ed25519 key pair made at
 * construction, plus text helpers that let tests tamper with those files. sign writes a signature
 * line over the data or its BLAKE2b digest, then a global signature over that signature and the
 * trusted comment. The base64 variants encode the whole file text once more.
 */
#include "testing/minisign_signer.h"

#include <stdexcept>

#include <sodium.h>

namespace quillmar::testing {
namespace {

std::string as_text(const unsigned char* bytes, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

// Walks past `index` line feeds and returns that line without its line feed; e.g. index 1 of
// "a\nb\nc" gives "b".
std::string line_at(const std::string& text, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i)
    start = text.find('\n', start) + 1;
  return text.substr(start, text.find('\n', start) - start);
}

// Rebuilds the text line by line, ending every line, the last included, with a line feed; "a\nb"
// becomes "a\nb\n", and empty text stays empty.
std::string replace_line(const std::string& text, std::size_t index, const std::string& line) {
  std::string out;
  std::size_t start = 0;
  for (std::size_t i = 0; start < text.size(); ++i) {
    const auto end = text.find('\n', start);
    out += (i == index ? line : text.substr(start, end - start)) + "\n";
    if (end == std::string::npos)
      break;
    start = end + 1;
  }
  return out;
}

std::string flip_base64_byte(const std::string& base64_line, std::size_t at) {
  auto bytes = support::decode_base64(base64_line);
  if (!bytes || at >= bytes->size())
    throw std::invalid_argument("not a base64 line of that length");
  (*bytes)[at] = static_cast<char>((*bytes)[at] ^ 0x01);
  return support::encode_base64(*bytes);
}

MinisignSigner::MinisignSigner() {
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium did not initialise");
  crypto_sign_keypair(public_key_.data(), secret_key_.data());
  randombytes_buf(key_id_.data(), key_id_.size());
}

std::string MinisignSigner::public_key_file() const {
  // The key line is the tag "Ed", the key id, then the 32-byte public key, base64-encoded
  // together.
  const std::string line = "Ed" + as_text(key_id_.data(), key_id_.size()) +
                           as_text(public_key_.data(), public_key_.size());
  return "untrusted comment: minisign public key " + support::minisign_key_id_text(key_id_) + "\n" +
         support::encode_base64(line) + "\n";
}

std::string MinisignSigner::public_key_base64() const {
  return support::encode_base64(public_key_file());
}

std::string MinisignSigner::sign(std::string_view data, const SignOptions& options) const {
  std::string message(data);
  // Prehashed signing signs a 64-byte BLAKE2b digest and tags the line "ED"; otherwise the raw
  // data is signed under "Ed".
  if (options.prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()),
                       data.size(), nullptr, 0);
    message = as_text(digest, sizeof digest);
  }
  unsigned char signature[crypto_sign_BYTES];
  crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), secret_key_.data());
  // A key id from options changes only what is written; the same secret key still signs.
  const auto id = options.key_id.value_or(key_id_);
  const std::string signature_line = std::string(options.prehashed ? "ED" : "Ed") +
                                     as_text(id.data(), id.size()) +
                                     as_text(signature, sizeof signature);

  // The global signature covers the raw signature bytes followed by the trusted comment, so
  // editing that comment line breaks it.
  const std::string commented = as_text(signature, sizeof signature) + options.trusted_comment;
  unsigned char global[crypto_sign_BYTES];
  crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(commented.data()),
                       commented.size(), secret_key_.data());
  return "untrusted comment: signature from minisign secret key\n" +
         support::encode_base64(signature_line) + "\ntrusted comment: " + options.trusted_comment +
         "\n" + support::encode_base64(as_text(global, sizeof global)) + "\n";
}

std::string MinisignSigner::sign_base64(std::string_view data, const SignOptions& options) const {
  return support::encode_base64(sign(data, options));
}

}  // namespace quillmar::testing
