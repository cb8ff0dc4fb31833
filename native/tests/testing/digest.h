#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillmar::testing {

// SHA-256 fed in steps; `hex` ends it.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(Sha256&&) noexcept;
  Sha256& operator=(Sha256&&) noexcept;

  void update(std::string_view bytes);
  // Lower-case hex of the digest.
  std::string hex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string sha256_hex(std::string_view bytes);
// The digest of `length` bytes from `offset` (the whole rest by default);
// empty when the file cannot be read that far.
std::string sha256_file_hex(const std::filesystem::path& path, std::uint64_t offset = 0,
                            std::uint64_t length = UINT64_MAX);

}  // namespace quillmar::testing
