/*
 * RAII wrappers for posix_spawn attributes and file actions. SpawnAttributes gives the child an
 * empty signal mask and default handling of every signal. SpawnFileActions records an optional
 * dup2 onto descriptor 3, then a close-from that spares it. close_the_rest reads lowest_closed_ at
 * the moment it is called, so hand_down must come first.
 */
#include "platform/spawn_setup.h"

#include <csignal>

#include <unistd.h>

namespace quillmar::platform {

SpawnAttributes::SpawnAttributes(short extra_flags) {
  posix_spawnattr_init(&attributes_);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes_, &none);
  posix_spawnattr_setsigdefault(&attributes_, &all);
  posix_spawnattr_setflags(&attributes_, static_cast<short>(POSIX_SPAWN_SETSIGMASK |
                                                            POSIX_SPAWN_SETSIGDEF | extra_flags));
}

SpawnAttributes::~SpawnAttributes() {
  posix_spawnattr_destroy(&attributes_);
}

SpawnFileActions::SpawnFileActions() {
  posix_spawn_file_actions_init(&actions_);
}

SpawnFileActions::~SpawnFileActions() {
  posix_spawn_file_actions_destroy(&actions_);
}

void SpawnFileActions::hand_down(int fd) {
  constexpr int kHandedDown = STDERR_FILENO + 1;
  posix_spawn_file_actions_adddup2(&actions_, fd, kHandedDown);
  // Moves the close-from start from 3 to 4 so that descriptor 3 survives in the child.
  lowest_closed_ = kHandedDown + 1;
}

void SpawnFileActions::close_the_rest() {
  posix_spawn_file_actions_addclosefrom_np(&actions_, lowest_closed_);
}

}  // namespace quillmar::platform
