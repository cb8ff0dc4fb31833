#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "platform/environment.h"
#include "support/error.h"

namespace quillmar::platform {

// The program's private temporary folder (0700, made with mkdtemp under $TMPDIR),
// created on first use so that start-up does no file work. Thread-safe.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(EnvLookup env = process_env) : env_(std::move(env)) {}
  // A fixed folder (tests).
  explicit PrivateTempDir(std::filesystem::path fixed) : path_(std::move(fixed)) {}

  support::Result<std::filesystem::path> get();

 private:
  EnvLookup env_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
};

}  // namespace quillmar::platform
