#include "platform/spawn_detached.h"

#include <csignal>

#include <spawn.h>
#include <unistd.h>

#include "support/files.h"

extern char** environ;

namespace quillmar::platform {
namespace {

struct SpawnAttributes {
  posix_spawnattr_t attributes;
  SpawnAttributes() { posix_spawnattr_init(&attributes); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

struct SpawnFileActions {
  posix_spawn_file_actions_t actions;
  SpawnFileActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnFileActions() { posix_spawn_file_actions_destroy(&actions); }
};

}  // namespace

support::Result<void> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnAttributes spawn;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  // The child must not inherit this process's blocked or ignored signals (SIGPIPE).
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &all);
  posix_spawnattr_setflags(&spawn.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // Only the standard streams are passed on: a descriptor of ours (the display
  // connection, a listening socket) must not outlive this process in the child.
  SpawnFileActions files;
  posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);

  pid_t pid = 0;
  // glibc reports a failed exec here, so a program that cannot run is an error.
  const int error =
      posix_spawn(&pid, program.c_str(), &files.actions, &spawn.attributes, argv.data(), environ);
  if (error != 0)
    return support::fail(support::errno_text(error));
  return {};
}

}  // namespace quillmar::platform
