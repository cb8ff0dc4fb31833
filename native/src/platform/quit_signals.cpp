/*
 * Turns the quit signals into bytes on a pipe. forward_signal, the handler, writes the signal
 * number as one byte to the write end published in g_pipe_write_end. run, on the watcher's own
 * thread, reads those bytes and calls on_signal_ for each one. start publishes the pipe before it
 * installs the handlers, so a caught signal always finds a write end. The destructor restores the
 * previous handlers, writes kStop so that run returns, joins the thread, then unpublishes and
 * closes the pipe.
 */
#include "platform/quit_signals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "support/files.h"

namespace quillmar::platform {
namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// A signal handler can reach nothing but a global: the write end of the watcher's
// pipe, -1 while no watcher runs.
std::atomic<int> g_pipe_write_end{-1};

extern "C" void forward_signal(int signo) {
  // Only write is called here. errno is saved and restored so that the interrupted code sees its
  // own value.
  const int saved = errno;
  const int fd = g_pipe_write_end.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signo);
    // A failed write is dropped: a handler has no way to report it.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

// Written by the destructor: no signal has this number.
constexpr unsigned char kStop = 0;

}  // namespace

std::string signal_name(int signo) {
  const char* abbreviation = ::sigabbrev_np(signo);
  return abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                 : "signal " + std::to_string(signo);
}

support::Result<std::unique_ptr<QuitSignals>> QuitSignals::start(
    std::function<void(int)> on_signal) {
  std::unique_ptr<QuitSignals> watcher(new QuitSignals());
  watcher->on_signal_ = std::move(on_signal);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return support::fail("cannot watch for quit signals: " + support::errno_text(errno));
  watcher->read_fd_ = fds[0];
  watcher->write_fd_ = fds[1];
  int expected = -1;
  // Succeeds only while no other watcher has published its pipe. On failure the returned pointer's
  // destructor closes both ends and leaves the other watcher's pipe in place.
  if (!g_pipe_write_end.compare_exchange_strong(expected, fds[1]))
    return support::fail("cannot watch for quit signals: another watcher runs");

  struct sigaction action {};
  action.sa_handler = forward_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
    ::sigaction(kQuitSignals[i], &action, &watcher->previous_[i]);
  // The raw pointer stays valid because the destructor joins the thread before the object goes.
  watcher->thread_ = std::thread([raw = watcher.get()] { raw->run(); });
  return watcher;
}

QuitSignals::~QuitSignals() {
  if (thread_.joinable()) {
    for (std::size_t i = 0; i < kQuitSignals.size(); ++i)
      ::sigaction(kQuitSignals[i], &previous_[i], nullptr);
    const unsigned char stop = kStop;
    [[maybe_unused]] const ssize_t written = ::write(write_fd_, &stop, 1);
    thread_.join();
  }
  int expected = write_fd_;
  // Clears the global only if it still holds this watcher's write end, so a watcher whose start
  // failed leaves the running one alone.
  g_pipe_write_end.compare_exchange_strong(expected, -1);
  if (read_fd_ >= 0)
    ::close(read_fd_);
  if (write_fd_ >= 0)
    ::close(write_fd_);
}

void QuitSignals::run() {
  for (;;) {
    unsigned char byte = 0;
    const ssize_t n = ::read(read_fd_, &byte, 1);
    if (n < 0 && errno == EINTR)
      continue;
    // A read of 0 (end of file), an error or kStop ends the thread.
    if (n <= 0 || byte == kStop)
      return;
    on_signal_(byte);
  }
}

}  // namespace quillmar::platform
