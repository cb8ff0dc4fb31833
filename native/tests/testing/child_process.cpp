/*
 * Starts a program with posix_spawn, given exactly the arguments and environment passed in, and
 * sends its standard error into a pipe. A reader thread appends everything from the pipe to
 * `output_` under `mutex_` and signals `changed_`, which wait_for_output waits on. wait polls for
 * the exit status and keeps it. The destructor kills a child that is still running, reaps it, then
 * joins the reader and closes the pipe.
 */
#include "testing/child_process.h"

#include <csignal>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn_setup.h"

namespace quillmar::testing {

ChildProcess::ChildProcess(const std::filesystem::path& program,
                           const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& env) {
  // The program path goes first as argv[0]; the strings are owned here so the char pointers stay
  // valid through posix_spawn.
  std::vector<std::string> owned_args{program.string()};
  owned_args.insert(owned_args.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned_args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> owned_env;
  for (const auto& [name, value] : env)
    owned_env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : owned_env)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  int fds[2];
  // O_CLOEXEC keeps both pipe ends out of the child except the one dup2 places on standard error;
  // if the pipe fails, the object stays unstarted with no reader thread.
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return;
  platform::SpawnFileActions files;
  // In the child the write end becomes its standard error.
  posix_spawn_file_actions_adddup2(files.get(), fds[1], STDERR_FILENO);
  const platform::SpawnAttributes attributes;
  if (::posix_spawn(&pid_, program.c_str(), files.get(), attributes.get(), argv.data(),
                    envp.data()) != 0)
    pid_ = -1;
  ::close(fds[1]);
  // The parent closed its write end first, so the read end sees end-of-file once the child's copy
  // closes; after a failed spawn that happens at once.
  stderr_fd_ = fds[0];
  // The thread ends on end-of-file or a read error; every chunk is appended under the lock, and
  // waiters are woken after each.
  reader_ = std::thread([this] {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(stderr_fd_, buffer, sizeof buffer);
      if (n <= 0)
        return;
      std::lock_guard lock(mutex_);
      output_.append(buffer, static_cast<std::size_t>(n));
      changed_.notify_all();
    }
  });
}

ChildProcess::~ChildProcess() {
  // Only a child not yet reaped is killed; waiting reaps it so the pipe closes and the reader can
  // be joined.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    wait(std::chrono::seconds(10));
  }
  if (reader_.joinable())
    reader_.join();
  if (stderr_fd_ >= 0)
    ::close(stderr_fd_);
}

void ChildProcess::signal(int signo) const {
  if (pid_ > 0)
    ::kill(pid_, signo);
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0)
    return status_;
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A signal death maps to 128 plus the signal, for example SIGKILL (9) gives 137; the status
      // is kept, so later calls return it at once.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    // waitpid fails, for instance, when the child was already reaped elsewhere; otherwise the loop
    // checks again every 10 ms until the deadline.
    if (done < 0 || std::chrono::steady_clock::now() >= until)
      return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::wait_for_output(const std::string& text,
                                   std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock first, so text already collected returns true at once.
  return changed_.wait_for(lock, timeout, [&] { return output_.find(text) != std::string::npos; });
}

std::string ChildProcess::output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace quillmar::testing
