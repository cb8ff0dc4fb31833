#pragma once

#include <filesystem>

#include "support/error.h"

namespace quillmar::platform {

// Marks a data folder as used by this running program: a lock on the file
// `quillmar.lock` in it (holding the program's pid), held for as long as the object
// lives. The kernel drops the lock when the process ends, killed or not, so a stale
// file never blocks a start.
class InstanceLock {
 public:
  // Creates `folder` (0700) when missing and locks it. Fails only when another running
  // program holds it. Where the folder or the lock cannot be made (no locks on its file
  // system), the program goes on unguarded: the lock holds nothing, and a warning says
  // why.
  static support::Result<InstanceLock> acquire(const std::filesystem::path& folder);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  InstanceLock() = default;

  int fd_ = -1;
};

}  // namespace quillmar::platform
