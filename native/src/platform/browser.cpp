/*
 * Starts xdg-open for a URL and waits a bounded time for its result. A detached reaper thread
 * waits for the child and stores its outcome in a shared Ending. The caller waits on its condition
 * variable for at most `grace`, so the child is reaped even after the caller has returned.
 */
#include "platform/browser.h"

#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn_setup.h"
#include "support/files.h"
#include "support/logging.h"

// Handed to posix_spawnp, so xdg-open inherits this process's environment.
extern char** environ;

namespace quillmar::platform {
namespace {

// The end of the started xdg-open, as its reaper saw it.
struct Ending {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<support::Result<void>> outcome;
};

support::Result<void> wait_for_end(pid_t pid) {
  int status = 0;
  // EINTR restarts the wait; any other error is returned as a failure.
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

}  // namespace

support::Result<void> open_in_browser(const std::string& url, std::chrono::milliseconds grace) {
  std::string program = "xdg-open";
  std::string argument = url;
  // argv points into these local copies because posix_spawnp takes non-const char pointers.
  char* argv[] = {program.data(), argument.data(), nullptr};

  // The browser gets default signal handling and none of this process's descriptors.
  SpawnAttributes attributes;
  SpawnFileActions files;
  files.close_the_rest();
  pid_t pid = 0;
  const int error =
      ::posix_spawnp(&pid, program.c_str(), files.get(), attributes.get(), argv, environ);
  if (error != 0)
    return support::fail("failed to start xdg-open: " + support::errno_text(error));

  // Shared rather than on the stack, because the detached thread may write it after this function
  // has returned.
  auto ending = std::make_shared<Ending>();
  std::thread([pid, ending] {
    auto outcome = wait_for_end(pid);
    std::lock_guard lock(ending->mutex);
    ending->outcome = std::move(outcome);
    ending->ended.notify_all();
  }).detach();

  std::unique_lock lock(ending->mutex);
  // The predicate also catches an outcome stored before the wait began, and it ignores spurious
  // wakeups.
  if (ending->ended.wait_for(lock, grace, [&] { return ending->outcome.has_value(); }))
    return *ending->outcome;
  support::logger(support::targets::kLib)
      ->debug("xdg-open still runs after {} ms: the browser was started", grace.count());
  // A timeout counts as success: the browser is taken to be running under xdg-open.
  return {};
}

}  // namespace quillmar::platform
