#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/base64.h"
#include "support/minisign.h"

namespace quillmar::testing {

// Tampering with signature files: line `index` (0-based) read or replaced, and one bit
// of byte `at` flipped in a base64 line.
std::string line_at(const std::string& text, std::size_t index);
std::string replace_line(const std::string& text, std::size_t index, const std::string& line);
std::string flip_base64_byte(const std::string& base64_line, std::size_t at);

struct SignOptions {
  std::string trusted_comment = "timestamp:1781000000\tfile:quillmar-update";
  bool prehashed = true;
  // Writes another key id into the signature than the signer's.
  std::optional<support::MinisignKeyId> key_id;
};

// A minisign key pair made at test time, signing as the minisign tool does.
class MinisignSigner {
 public:
  MinisignSigner();

  const support::MinisignKeyId& key_id() const { return key_id_; }
  // The text of the public key file, and that file in base64 (the configured form).
  std::string public_key_file() const;
  std::string public_key_base64() const;

  // The text of a signature file for `data`, and that file in base64 (the manifest's form).
  std::string sign(std::string_view data, const SignOptions& options = {}) const;
  std::string sign_base64(std::string_view data, const SignOptions& options = {}) const;

 private:
  support::MinisignKeyId key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
};

}  // namespace quillmar::testing
