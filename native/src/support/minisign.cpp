/*
 * Reads minisign public key and signature files and verifies a data stream against them with
 * libsodium. Both files are split into lines, their base64 lines are decoded to exact sizes, and
 * the fields are copied into fixed arrays; the base64-wrapped form of each file is decoded first,
 * then parsed the same way. MinisignVerifier::create refuses a signature whose key id differs from
 * the key's or that is not prehashed. update feeds the data into a 64-byte BLAKE2b hash, and
 * finish checks the Ed25519 signature over that digest, then the global signature over the
 * signature bytes followed by the trusted comment.
 */
#include "support/minisign.h"

#include <cstdio>
#include <vector>

#include <sodium.h>

#include "support/base64.h"

namespace quillmar::support {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kPrehashBytes = 64;

Result<void> init_sodium() {
  // sodium_init returns 0, or 1 when already initialised, on success and -1 on failure, so
  // repeated calls are harmless.
  if (sodium_init() < 0)
    return fail("the cryptography library could not be initialised");
  return {};
}

// Lines without their CR LF or LF endings; empty lines at the end are dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    auto line = text.substr(0, end);
    // One trailing CR is stripped, so files with CR LF endings parse like files with LF endings.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos)
      break;
    text.remove_prefix(end + 1);
  }
  // Only blank lines at the end are dropped, so a trailing newline still meets the exact line
  // counts below; blank lines in the middle are kept and change the count.
  while (!lines.empty() && lines.back().empty())
    lines.pop_back();
  return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, std::string_view bytes) {
  // Takes exactly N bytes from the front; callers pass views that decode_sized has already checked
  // are long enough.
  std::copy(bytes.begin(), bytes.begin() + N, out.begin());
}

Result<std::string> decode_sized(std::string_view base64, std::size_t size) {
  auto bytes = decode_base64(base64);
  // A decode failure and a wrong length give the same error.
  if (!bytes || bytes->size() != size)
    return fail("a line is not the base64 of " + std::to_string(size) + " bytes");
  return bytes;
}

}  // namespace

std::string minisign_key_id_text(const MinisignKeyId& id) {
  std::uint64_t value = 0;
  // The first byte is the least significant: for bytes 01 00 00 00 00 00 00 00 the value is 1,
  // printed "0000000000000001".
  for (std::size_t i = id.size(); i-- > 0;)
    value = (value << 8) | id[i];
  char text[17];
  std::snprintf(text, sizeof text, "%016llX", static_cast<unsigned long long>(value));
  return text;
}

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view file_text) {
  const auto invalid = [](std::string reason) {
    return fail("invalid minisign public key: " + reason);
  };
  const auto lines = lines_of(file_text);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return invalid("expected an untrusted comment line and a key line");
  // 42 bytes: a 2-byte algorithm tag, an 8-byte key id and a 32-byte Ed25519 key, read at offsets
  // 0, 2 and 10.
  auto bytes = decode_sized(lines[1], 2 + 8 + 32);
  if (!bytes)
    return invalid(bytes.error().message());
  if (bytes->substr(0, 2) != "Ed")
    return invalid("not an Ed25519 key");
  MinisignPublicKey key;
  copy_into(key.key_id, std::string_view(*bytes).substr(2));
  copy_into(key.key, std::string_view(*bytes).substr(10));
  return key;
}

Result<MinisignPublicKey> MinisignPublicKey::parse_base64_file(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text)
    return fail("invalid minisign public key: the key file is not valid base64");
  return parse(*text);
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view file_text) {
  const auto invalid = [](std::string reason) {
    return fail("invalid minisign signature: " + reason);
  };
  const auto lines = lines_of(file_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return invalid(
        "expected an untrusted comment, the signature, a trusted comment and the global "
        "signature");
  }
  // 74 bytes: the algorithm tag, the key id and the 64-byte signature, at the same offsets as in
  // the key.
  auto signature = decode_sized(lines[1], 2 + 8 + 64);
  if (!signature)
    return invalid(signature.error().message());
  auto global = decode_sized(lines[3], 64);
  if (!global)
    return invalid(global.error().message());

  MinisignSignature out;
  const auto algorithm = signature->substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed")
    return invalid("unknown signature algorithm");
  // Only "ED" marks the prehashed form; a legacy "Ed" signature still parses, and create rejects
  // it later.
  out.prehashed = algorithm == "ED";
  copy_into(out.key_id, std::string_view(*signature).substr(2));
  copy_into(out.signature, std::string_view(*signature).substr(10));
  // The comment is kept without its prefix, byte for byte, because finish checks the global
  // signature over exactly this text.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  copy_into(out.global_signature, *global);
  return out;
}

Result<MinisignSignature> MinisignSignature::parse_base64_file(std::string_view base64) {
  auto text = decode_base64(base64);
  if (!text)
    return fail("invalid minisign signature: the signature file is not valid base64");
  return parse(*text);
}

struct MinisignVerifier::State {
  MinisignPublicKey key;
  MinisignSignature signature;
  crypto_generichash_state hash;
};

MinisignVerifier::MinisignVerifier(const MinisignPublicKey& key, const MinisignSignature& signature)
    : state_(std::make_unique<State>(State{key, signature, {}})) {
  // The digest length is fixed at 64 bytes here, and finish reads the digest out at the same
  // length.
  crypto_generichash_init(&state_->hash, nullptr, 0, kPrehashBytes);
}

MinisignVerifier::MinisignVerifier(MinisignVerifier&&) noexcept = default;
MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&&) noexcept = default;
MinisignVerifier::~MinisignVerifier() = default;

Result<MinisignVerifier> MinisignVerifier::create(const MinisignPublicKey& key,
                                                  const MinisignSignature& signature) {
  // The constructor is only reached through here, after sodium_init has succeeded.
  if (auto ready = init_sodium(); !ready)
    return std::unexpected(ready.error());
  // Checked before any data is hashed, so a wrong key fails at once, naming both ids in minisign's
  // text form.
  if (signature.key_id != key.key_id) {
    return fail("the signature was made with key " + minisign_key_id_text(signature.key_id) +
                ", not with the trusted key " + minisign_key_id_text(key.key_id));
  }
  if (!signature.prehashed)
    return fail("legacy minisign signatures (not prehashed) are not accepted");
  return MinisignVerifier(key, signature);
}

void MinisignVerifier::update(std::string_view bytes) {
  crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

Result<void> MinisignVerifier::finish() {
  std::array<unsigned char, kPrehashBytes> digest{};
  // Finalising ends the hash state, which is why finish is called only once.
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  const auto& key = state_->key.key;
  const auto& signature = state_->signature;
  // The signature is checked against the 64-byte digest, not the data itself, matching the
  // prehashed form that create required.
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(),
                                  key.data()) != 0) {
    return fail("the signature does not match the file");
  }
  // The global signature covers the 64 signature bytes followed by the trusted comment text,
  // joined here in that order.
  std::string signed_comment(signature.signature.begin(), signature.signature.end());
  signed_comment += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                  signed_comment.size(), key.data()) != 0) {
    return fail("the signature's trusted comment has been tampered with");
  }
  return {};
}

}  // namespace quillmar::support
