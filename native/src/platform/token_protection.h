#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "support/error.h"

namespace quillmar::platform {

using SecretKey = std::array<std::uint8_t, 32>;

// A place where the per-user key that protects the saved tokens is kept.
class KeyStore {
 public:
  virtual ~KeyStore() = default;
  // The kept key; nullopt when the store answers that it keeps none (or none that is
  // usable); an error when the store does not answer.
  virtual support::Result<std::optional<SecretKey>> load() = 0;
  virtual support::Result<void> save(const SecretKey& key) = 0;
};

// A key file readable by the user alone (0600), written atomically.
class KeyFileStore final : public KeyStore {
 public:
  explicit KeyFileStore(std::filesystem::path path) : path_(std::move(path)) {}
  support::Result<std::optional<SecretKey>> load() override;
  support::Result<void> save(const SecretKey& key) override;

 private:
  std::filesystem::path path_;
};

// Per-user protection of the tokens in the saved sign-in file, in place of the
// Windows data protection: libsodium's secretbox under a key kept in the Secret
// Service or, where none answers, in a key file in the application-data folder.
// Thread-safe.
class TokenProtection {
 public:
  static constexpr std::string_view kPrefix = "qmsealed1:";
  static constexpr std::string_view kKeyFileName = "quillmar-token.key";

  explicit TokenProtection(std::shared_ptr<KeyStore> secret_service);

  // The protected form: the prefix, then base64 of nonce and sealed bytes. Makes the
  // key on first use.
  support::Result<std::string> protect(std::string_view token,
                                       const std::filesystem::path& app_data_dir);

  // A value without the prefix is the token itself; a protected value that no kept
  // key opens is nullopt.
  std::optional<std::string> unprotect(std::string_view value,
                                       const std::filesystem::path& app_data_dir);

 private:
  support::Result<SecretKey> sealing_key(const std::filesystem::path& app_data_dir);

  std::mutex mutex_;
  std::shared_ptr<KeyStore> secret_service_;
};

}  // namespace quillmar::platform
