#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>

#include "platform/environment.h"
#include "support/error.h"

namespace quillmar::platform {

// The program's private temporary folder (0700, made with mkdtemp under $TMPDIR),
// created on first use so that start-up does no file work. Thread-safe.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(EnvLookup env = process_env) : env_(std::move(env)) {}
  // A fixed folder (tests): remove() empties it but leaves it in place.
  explicit PrivateTempDir(std::filesystem::path fixed) : path_(std::move(fixed)) {}

  support::Result<std::filesystem::path> get();

  // What `path` (inside the folder) lies in outlives remove(): an installer started
  // from it runs on after the program has ended.
  void keep(const std::filesystem::path& path);

  // At a clean exit: removes everything in the folder but what is kept, and the folder
  // itself unless something is kept. A later get() makes a new folder.
  void remove();

 private:
  EnvLookup env_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  bool made_here_ = false;
  std::set<std::filesystem::path> kept_;
};

}  // namespace quillmar::platform
