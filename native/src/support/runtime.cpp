/*
 * Runs named tasks on an elastic pool of threads that share one mutex, a job queue and counts of
 * idle and running workers. spawn queues a job and then either wakes an idle worker or starts a
 * new one, which holds an iterator to its own list node. A worker that times out with nothing
 * queued marks its node finished; a later spawn reaps it and joins it. shutdown drains the queue,
 * then wakes and joins every worker.
 */
#include "support/runtime.h"

#include <exception>

#include <pthread.h>

#include "support/logging.h"

namespace quillmar::support {

Runtime::Runtime(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

Runtime::~Runtime() {
  shutdown();
}

void Runtime::spawn(std::string name, std::function<void()> task) {
  spawn(std::move(name), Task([task = std::move(task)](std::stop_token) { task(); }));
}

void Runtime::spawn(std::string name, Task task) {
  std::list<std::thread> to_join;
  {
    std::lock_guard lock(mutex_);
    if (shutting_down_) {
      logger(targets::kLib)->debug("Task {} not started: the runtime is stopping", name);
      return;
    }
    queue_.push_back(Job{std::move(name), std::move(task)});
    // Finished workers are unlinked while the lock is held but joined only after it is released
    // below, so the mutex is never held while waiting for a thread to end.
    reap_finished_locked(to_join);
    // Each queued job needs an idle worker of its own: with 1 idle worker and 2 jobs queued, a new
    // worker is started instead.
    if (idle_ >= queue_.size()) {
      work_available_.notify_one();
    } else {
      workers_.emplace_back();
      auto self = std::prev(workers_.end());
      self->thread = std::thread([this, self] { worker_loop(self); });
    }
  }
  for (auto& thread : to_join)
    thread.join();
}

void Runtime::worker_loop(std::list<Worker>::iterator self) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    // The idle count covers only this wait, so spawn counts a worker as available exactly while it
    // waits here.
    const bool got_work = work_available_.wait_for(
        lock, idle_timeout_, [&] { return !queue_.empty() || shutting_down_; });
    --idle_;
    if (queue_.empty()) {
      if (!got_work || shutting_down_)
        break;
      continue;
    }
    Job job = std::move(queue_.front());
    queue_.pop_front();
    ++running_;
    lock.unlock();

    // Linux limits thread names to 15 characters plus the terminator, hence the cut.
    pthread_setname_np(pthread_self(), job.name.substr(0, 15).c_str());
    try {
      job.task(stop_.get_token());
    } catch (const std::exception& e) {
      logger(targets::kLib)
          ->critical("Task {} failed with an uncaught exception: {}", job.name, e.what());
      std::terminate();
    }

    lock.lock();
    --running_;
    all_done_.notify_all();
  }
  // This is written under the lock, and the node must outlive this write, which is why shutdown
  // clears the list only after the joins.
  self->finished = true;
  all_done_.notify_all();
}

void Runtime::reap_finished_locked(std::list<std::thread>& to_join) {
  for (auto it = workers_.begin(); it != workers_.end();) {
    if (it->finished) {
      to_join.push_back(std::move(it->thread));
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Runtime::shutdown() {
  std::list<std::thread> to_join;
  {
    std::unique_lock lock(mutex_);
    stop_.request_stop();
    // Let queued tasks run (they see the stop request) before the workers end.
    all_done_.wait(lock, [&] { return queue_.empty() && running_ == 0; });
    shutting_down_ = true;
    work_available_.notify_all();
    for (auto& worker : workers_)
      to_join.push_back(std::move(worker.thread));
  }
  for (auto& thread : to_join) {
    if (thread.joinable())
      thread.join();
  }
  // The nodes stay until every worker has written its `finished` mark.
  std::lock_guard lock(mutex_);
  workers_.clear();
}

std::size_t Runtime::worker_count() const {
  std::lock_guard lock(mutex_);
  std::size_t alive = 0;
  for (const auto& worker : workers_)
    alive += worker.finished ? 0 : 1;
  return alive;
}

std::size_t Runtime::idle_worker_count() const {
  std::lock_guard lock(mutex_);
  return idle_;
}

}  // namespace quillmar::support
