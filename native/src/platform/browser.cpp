#include "platform/browser.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

#include "support/files.h"

extern char** environ;

namespace quillmar::platform {

support::Result<void> open_in_browser(const std::string& url) {
  std::string program = "xdg-open";
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
      error != 0) {
    return support::fail("failed to start xdg-open: " + support::errno_text(error));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      return support::fail("failed to wait for xdg-open: " + support::errno_text(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return {};
  if (WIFEXITED(status))
    return support::fail("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
  return support::fail("xdg-open was ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace quillmar::platform
