/*
 * Tests Runtime's workers: tasks blocked on a latch must not hold back a new task, idle workers
 * are reused, idle workers end after the idle time, shutdown stops tasks that take a stop_token
 * and waits for them, and tasks may spawn tasks.
 */
#include "support/runtime.h"

#include <atomic>
#include <future>
#include <latch>

#include <gtest/gtest.h>

#include "testing/wait_for.h"

namespace quillmar::support {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

TEST(RuntimeTest, BlockedTasksNeverStarveANewOne) {
  Runtime runtime;
  constexpr int kBlocked = 32;
  std::latch release(1);
  std::atomic<int> started = 0;
  for (int i = 0; i < kBlocked; ++i) {
    // Every task holds its worker until `release` opens, so the late task can only run on a worker
    // added beside them.
    runtime.spawn("blocked", [&] {
      ++started;
      release.wait();
    });
  }
  // Waiting until all 32 have started makes sure every worker is really blocked before the late
  // task is spawned.
  ASSERT_TRUE(wait_for([&] { return started == kBlocked; }));
  std::promise<void> ran;
  runtime.spawn("late", [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_GE(runtime.worker_count(), static_cast<std::size_t>(kBlocked + 1));
  // Opening the latch lets the blocked tasks end so the runtime's destructor can finish.
  release.count_down();
}

TEST(RuntimeTest, IdleWorkersAreReused) {
  Runtime runtime;
  for (int i = 0; i < 50; ++i) {
    std::promise<void> done;
    runtime.spawn("quick", [&] { done.set_value(); });
    done.get_future().wait();
    // Waiting until the one worker is idle again makes the next spawn find it; without this wait a
    // second worker could be started while the first is still finishing.
    ASSERT_TRUE(wait_for([&] { return runtime.idle_worker_count() == 1; }));
  }
  // Sequential tasks share one worker instead of one thread each.
  EXPECT_EQ(runtime.worker_count(), 1u);
}

TEST(RuntimeTest, IdleWorkersEnd) {
  // A 20 ms idle time lets the worker end quickly once its task is done.
  Runtime runtime(20ms);
  std::promise<void> done;
  runtime.spawn("one", [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_TRUE(wait_for([&] { return runtime.worker_count() == 0; }));
  // A later task still runs.
  std::promise<void> again;
  runtime.spawn("two", [&] { again.set_value(); });
  EXPECT_EQ(again.get_future().wait_for(5s), std::future_status::ready);
}

TEST(RuntimeTest, ShutdownStopsLoopsAndWaitsForThem) {
  Runtime runtime;
  std::atomic<bool> ended = false;
  std::atomic<bool> looping = false;
  runtime.spawn("loop", [&](std::stop_token stop) {
    looping = true;
    while (!stop.stop_requested())
      std::this_thread::sleep_for(1ms);
    ended = true;
  });
  ASSERT_TRUE(wait_for([&] { return looping.load(); }));
  // shutdown returns only after the loop has seen the stop request and ended, so `ended` is
  // already true.
  runtime.shutdown();
  EXPECT_TRUE(ended);
  EXPECT_EQ(runtime.worker_count(), 0u);
}

TEST(RuntimeTest, TasksSpawnedByTasksRun) {
  Runtime runtime;
  std::promise<int> result;
  runtime.spawn("outer", [&] { runtime.spawn("inner", [&] { result.set_value(42); }); });
  auto future = result.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(future.get(), 42);
}

}  // namespace
}  // namespace quillmar::support
