#include "platform/spawn_detached.h"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include "platform/spawn_setup.h"
#include "support/files.h"

extern char** environ;

namespace quillmar::platform {

support::Result<void> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args, int handed_down) {
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnAttributes spawn(POSIX_SPAWN_SETSID);
  SpawnFileActions files;
  // Moved off descriptor 3 first, where the child's dup2 would be no copy at all.
  const int moved = handed_down == 3 ? ::fcntl(handed_down, F_DUPFD_CLOEXEC, 4) : -1;
  if (handed_down >= 0)
    files.hand_down(moved >= 0 ? moved : handed_down);
  files.close_the_rest();

  pid_t pid = 0;
  // glibc reports a failed exec here, so a program that cannot run is an error.
  const int error =
      posix_spawn(&pid, program.c_str(), files.get(), spawn.get(), argv.data(), environ);
  if (moved >= 0)
    ::close(moved);
  if (error != 0)
    return support::fail(support::errno_text(error));
  return {};
}

}  // namespace quillmar::platform
