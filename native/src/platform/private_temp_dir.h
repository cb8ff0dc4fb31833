#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "platform/environment.h"
#include "support/error.h"

namespace quillmar::platform {

// The program's private temporary folder (0700, made with mkdtemp under $TMPDIR),
// created on first use so that start-up does no file work. Thread-safe.
//
// The folder is held with a lock on it for as long as this object lives (the kernel
// drops it when the process ends, killed or not), so that a later start can tell the
// folder of a living run from the leftover of a run that was killed or crashed.
class PrivateTempDir {
 public:
  explicit PrivateTempDir(EnvLookup env = process_env) : env_(std::move(env)) {}
  // A fixed folder (tests): remove() empties it but leaves it in place.
  explicit PrivateTempDir(std::filesystem::path fixed) : path_(std::move(fixed)) {}
  ~PrivateTempDir();
  PrivateTempDir(const PrivateTempDir&) = delete;
  PrivateTempDir& operator=(const PrivateTempDir&) = delete;

  support::Result<std::filesystem::path> get();

  // What `path` (inside the folder) lies in outlives remove(): an installer started
  // from it runs on after the program has ended.
  void keep(const std::filesystem::path& path);

  // At a clean exit: removes everything in the folder but what is kept, and the folder
  // itself unless something is kept. A later get() makes a new folder.
  void remove();

  // The descriptor that holds the folder (-1 without one). A program that inherits it
  // keeps the folder from being taken for a leftover for as long as it runs.
  int hold_descriptor();

  // Removes the folders that earlier runs of this user left under $TMPDIR (killed,
  // crashed) with all they hold: only folders of our name pattern, owned by this user,
  // mode 0700, that no living run holds. Links are removed, never followed. What lies
  // on another mount (a bind or FUSE mount inside a leftover) is neither entered nor
  // removed: it stays with the folders holding it, and the log says so. Returns the
  // folders removed; nothing for a fixed folder.
  std::vector<std::filesystem::path> remove_leftovers();

 private:
  EnvLookup env_;
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  bool made_here_ = false;
  int hold_ = -1;
  std::set<std::filesystem::path> kept_;
};

}  // namespace quillmar::platform
