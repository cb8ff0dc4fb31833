#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace quillmar::support {

// The shared task runtime: an elastic pool of worker threads. A task may block (HTTP,
// locks, sleeps); when no worker is idle a new one is started, so a blocked task never
// starves another. Workers idle for longer than `idle_timeout` end.
//
// Every task receives the runtime's stop token; long-running loops pass it to their
// sleeps so that shutdown() (tests, mostly) ends them. A task catches and logs its own
// failures: an exception that escapes a task is a bug and ends the process.
class Runtime {
 public:
  using Task = std::function<void(std::stop_token)>;

  explicit Runtime(std::chrono::milliseconds idle_timeout = std::chrono::seconds(30));
  ~Runtime();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::string name, Task task);
  void spawn(std::string name, std::function<void()> task);

  // Requests stop, then waits for every queued and running task to end.
  void shutdown();

  std::stop_token stop_token() const { return stop_.get_token(); }
  std::size_t worker_count() const;
  std::size_t idle_worker_count() const;

 private:
  struct Job {
    std::string name;
    Task task;
  };
  struct Worker {
    std::thread thread;
    bool finished = false;
  };

  void worker_loop(std::list<Worker>::iterator self);
  void reap_finished_locked(std::list<std::thread>& to_join);

  const std::chrono::milliseconds idle_timeout_;
  std::stop_source stop_;
  mutable std::mutex mutex_;
  std::condition_variable work_available_;
  std::condition_variable all_done_;
  std::deque<Job> queue_;
  std::list<Worker> workers_;
  std::size_t idle_ = 0;
  std::size_t running_ = 0;
  bool shutting_down_ = false;
};

}  // namespace quillmar::support
