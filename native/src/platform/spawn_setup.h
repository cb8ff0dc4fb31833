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
  // The child gets `fd` as its descriptor 3, which close_the_rest() then keeps. `fd`
  // must not be 3 itself (a dup2 onto itself would keep its close-on-exec).
  void hand_down(int fd);
  // Closes every descriptor above standard error (or above a handed-down one) in the
  // child; call after any dup2.
  void close_the_rest();

 private:
  posix_spawn_file_actions_t actions_;
  int lowest_closed_ = 3;  // the first descriptor above standard error
};

}  // namespace quillmar::platform
