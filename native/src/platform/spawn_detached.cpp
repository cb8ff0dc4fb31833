#include "platform/spawn_detached.h"

#include <spawn.h>
#include <unistd.h>

#include "platform/spawn_setup.h"
#include "support/files.h"

extern char** environ;

namespace quillmar::platform {

support::Result<void> spawn_detached(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
  std::vector<std::string> owned{program.string()};
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  SpawnAttributes spawn(POSIX_SPAWN_SETSID);
  SpawnFileActions files;
  files.close_the_rest();

  pid_t pid = 0;
  // glibc reports a failed exec here, so a program that cannot run is an error.
  const int error =
      posix_spawn(&pid, program.c_str(), files.get(), spawn.get(), argv.data(), environ);
  if (error != 0)
    return support::fail(support::errno_text(error));
  return {};
}

}  // namespace quillmar::platform
