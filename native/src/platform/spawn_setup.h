#pragma once

#include <spawn.h>

namespace quillmar::platform {

// What a started program gets of this process: default handling of every signal and an
// empty signal mask, so that it does not inherit our ignored SIGPIPE or blocked quit
// signals. `extra_flags` adds posix_spawn flags (POSIX_SPAWN_SETSID).
class SpawnAttributes {
 public:
  explicit SpawnAttributes(short extra_flags = 0);
  ~SpawnAttributes();
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

// The descriptors a started program gets: the standard streams (after what the caller
// adds), never one of ours such as the display connection or a listening socket.
class SpawnFileActions {
 public:
  SpawnFileActions();
  ~SpawnFileActions();
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;

  posix_spawn_file_actions_t* get() { return &actions_; }
  // Closes every descriptor above standard error in the child; call after any dup2.
  void close_the_rest();

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace quillmar::platform
