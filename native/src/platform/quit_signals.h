#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/error.h"

namespace quillmar::platform {

// "SIGTERM" for SIGTERM.
std::string signal_name(int signo);

// Turns SIGTERM, SIGINT and SIGHUP (a session ending, Ctrl-C, a closed terminal) into
// calls of `on_signal` on a thread of its own, instead of ending the process. The
// previous handlers come back when the watcher goes. One watcher at a time: the
// handlers are the process's.
class QuitSignals {
 public:
  static support::Result<std::unique_ptr<QuitSignals>> start(std::function<void(int)> on_signal);
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

 private:
  QuitSignals() = default;
  void run();

  std::function<void(int)> on_signal_;
  int read_fd_ = -1;
  int write_fd_ = -1;
  struct sigaction previous_[3] = {};
  std::thread thread_;
};

}  // namespace quillmar::platform
