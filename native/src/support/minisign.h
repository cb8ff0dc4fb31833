#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::support {

using MinisignKeyId = std::array<std::uint8_t, 8>;

// The key id as minisign prints it: the 8 bytes read as a little-endian number, in
// upper-case hex.
std::string minisign_key_id_text(const MinisignKeyId& id);

// An Ed25519 minisign public key.
struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};

  // The text of a public key file: "untrusted comment: ..." and the key line.
  static Result<MinisignPublicKey> parse(std::string_view file_text);
  // The same file, base64-encoded as a whole (the form the program is configured with).
  static Result<MinisignPublicKey> parse_base64_file(std::string_view base64);
};

// A minisign signature file: the signature of the file and, over it and the trusted
// comment, the global signature.
struct MinisignSignature {
  // BLAKE2b-512 of the file was signed ("ED"), not the file itself ("Ed", legacy).
  bool prehashed = true;
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};

  // Four lines: untrusted comment, signature, "trusted comment: ...", global signature.
  static Result<MinisignSignature> parse(std::string_view file_text);
  static Result<MinisignSignature> parse_base64_file(std::string_view base64);
};

// Verifies a file against a prehashed signature while it streams by, so that it never
// has to be held in memory.
class MinisignVerifier {
 public:
  // Fails when the signature was made by another key or in the legacy form.
  static Result<MinisignVerifier> create(const MinisignPublicKey& key,
                                         const MinisignSignature& signature);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  void update(std::string_view bytes);
  // Checks the file's signature, then the trusted comment's. Call once.
  Result<void> finish();

 private:
  struct State;
  MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature);
  std::unique_ptr<State> state_;
};

}  // namespace quillmar::support
