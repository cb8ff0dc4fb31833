#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

namespace quillmar::testing {

// One of the program's binaries run as a process of its own, with exactly the given
// environment; its standard error is collected. The destructor kills it if it still
// runs.
class ChildProcess {
 public:
  ChildProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void signal(int signo) const;
  // Real time, bounded: the exit status (or 128 + the signal), nullopt when it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Real time, bounded: until the standard error holds `text`.
  bool wait_for_output(const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;
  std::string output() const;

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
  int stderr_fd_ = -1;
  std::thread reader_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::string output_;
};

}  // namespace quillmar::testing
