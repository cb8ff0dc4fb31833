/*
 * Seals sign-in tokens with libsodium secretbox under a 32-byte per-user key. The key is kept by
 * an injected KeyStore or by a key file in the application-data folder. protect gets the key from
 * sealing_key, which prefers the injected store and creates and saves a key where none is kept.
 * unprotect tries the key of each store in turn. mutex_ serialises key loading and creation within
 * one instance.
 */
#include "platform/token_protection.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include <sodium.h>

#include "support/base64.h"
#include "support/files.h"
#include "support/logging.h"

namespace quillmar::platform {
namespace {

SecretKey new_key() {
  SecretKey key;
  crypto_secretbox_keygen(key.data());
  return key;
}

// The value is the nonce, then the MAC, then the ciphertext. Under 24 + 16 = 40 bytes it cannot
// hold even an empty token; a 50-byte value opens to 10 bytes.
std::optional<std::string> open_with(const SecretKey& key, std::string_view sealed) {
  if (sealed.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
    return std::nullopt;
  const auto* nonce = reinterpret_cast<const std::uint8_t*>(sealed.data());
  const std::uint8_t* box = nonce + crypto_secretbox_NONCEBYTES;
  const std::size_t box_size = sealed.size() - crypto_secretbox_NONCEBYTES;
  std::string plain(box_size - crypto_secretbox_MACBYTES, '\0');
  if (crypto_secretbox_open_easy(reinterpret_cast<std::uint8_t*>(plain.data()), box, box_size,
                                 nonce, key.data()) != 0) {
    return std::nullopt;
  }
  return plain;
}

}  // namespace

// A missing path, or one whose existence cannot be checked, means no key is kept rather than an
// error.
support::Result<std::optional<SecretKey>> KeyFileStore::load() {
  std::error_code ec;
  if (!std::filesystem::exists(path_, ec))
    return std::optional<SecretKey>();
  // Read only when it is a regular file: a FIFO in its place would block for ever.
  constexpr std::size_t kMaxKeyFileBytes = 4096;
  auto bytes = support::read_regular_file(path_, kMaxKeyFileBytes);
  if (!bytes)
    return support::fail(std::move(bytes.error()));
  // A damaged key file keeps no usable key; what it sealed cannot be opened anyway.
  if (bytes->size() != SecretKey().size())
    return std::optional<SecretKey>();
  SecretKey key;
  std::copy(bytes->begin(), bytes->end(), key.begin());
  sodium_memzero(bytes->data(), bytes->size());
  return std::optional<SecretKey>(key);
}

support::Result<void> KeyFileStore::save(const SecretKey& key) {
  return support::write_file_atomic(
      path_, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()), 0600);
}

TokenProtection::TokenProtection(std::shared_ptr<KeyStore> secret_service)
    : secret_service_(std::move(secret_service)) {
  // sodium_init must succeed before any other libsodium call; a negative result makes construction
  // throw.
  if (sodium_init() < 0)
    throw std::runtime_error("libsodium cannot be initialised");
}

// Runs with mutex_ held by protect. An injected store that answers "none" gets a new key, while
// one whose load fails is passed over. A key-file read error fails the call.
support::Result<SecretKey> TokenProtection::sealing_key(const std::filesystem::path& app_data_dir) {
  if (secret_service_) {
    auto kept = secret_service_->load();
    if (kept && *kept)
      return **kept;
    if (kept) {
      const SecretKey key = new_key();
      auto saved = secret_service_->save(key);
      if (saved)
        return key;
      support::logger(support::targets::kAuth)
          ->debug("Secret Service refused the token key, using the key file: {}",
                  saved.error().message());
    } else {
      support::logger(support::targets::kAuth)
          ->debug("No Secret Service answers, using the key file: {}", kept.error().message());
    }
  }
  // No Secret Service answers (or it refused the new key): the key file.
  KeyFileStore file(app_data_dir / kKeyFileName);
  auto kept = file.load();
  if (!kept)
    return support::fail(std::move(kept.error()));
  if (*kept)
    return **kept;
  const SecretKey key = new_key();
  // A key that was not saved is not used, since nothing sealed with it could be opened later.
  if (auto saved = file.save(key); !saved)
    return support::fail(std::move(saved.error()));
  return key;
}

support::Result<std::string> TokenProtection::protect(std::string_view token,
                                                      const std::filesystem::path& app_data_dir) {
  std::lock_guard lock(mutex_);
  auto key = sealing_key(app_data_dir);
  if (!key)
    return support::fail(std::move(key.error()));
  // A random 24-byte nonce starts the buffer. Secretbox writes the MAC and ciphertext right after
  // it, reading the nonce from the same buffer.
  std::string sealed(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + token.size(), '\0');
  auto* bytes = reinterpret_cast<std::uint8_t*>(sealed.data());
  randombytes_buf(bytes, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(bytes + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const std::uint8_t*>(token.data()), token.size(), bytes,
                        key->data());
  sodium_memzero(key->data(), key->size());
  return std::string(kPrefix) + support::encode_base64(sealed);
}

std::optional<std::string> TokenProtection::unprotect(std::string_view value,
                                                      const std::filesystem::path& app_data_dir) {
  // A prefixed value that is not valid base64 gives nullopt without reading any key.
  if (!value.starts_with(kPrefix))
    return std::string(value);
  const auto sealed = support::decode_base64(value.substr(kPrefix.size()));
  if (!sealed)
    return std::nullopt;
  std::lock_guard lock(mutex_);
  // Either place may hold the key that sealed the value: the Secret Service may have
  // answered then and not now, or the other way round.
  std::vector<KeyStore*> stores;
  KeyFileStore file(app_data_dir / kKeyFileName);
  // The Secret Service is tried first, then the file. The first key that opens the value wins; a
  // store that fails or keeps none is skipped.
  if (secret_service_)
    stores.push_back(secret_service_.get());
  stores.push_back(&file);
  for (KeyStore* store : stores) {
    auto kept = store->load();
    if (!kept) {
      support::logger(support::targets::kAuth)
          ->warn("The token key could not be read: {}", kept.error().message());
      continue;
    }
    if (!*kept)
      continue;
    auto plain = open_with(**kept, *sealed);
    // Each loaded key is wiped whether or not it opened the value.
    sodium_memzero((*kept)->data(), (*kept)->size());
    if (plain)
      return plain;
  }
  return std::nullopt;
}

}  // namespace quillmar::platform
