/*
 * Tests the manual clock, whose time moves only through advance, together with the system clock.
 * With the manual clock, sleepers register with a deadline and advance wakes those whose deadline
 * has been reached. A stop token can end a sleep early, with sleep returning false. Each
 * manual-clock test first waits until every thread is registered, so that advance cannot run
 * before a thread starts sleeping.
 */
#include "support/clock.h"

#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait_for.h"

namespace quillmar::support {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

TEST(ManualClockTest, OneAdvanceWakesEverySleeperDueAndOnlyThose) {
  // The argument sets the starting wall time in milliseconds. Steady time starts at zero.
  ManualClock clock(1'000'000);
  std::mutex mutex;
  std::vector<int> woken;
  std::vector<std::jthread> threads;
  // Started in an order different from their deadlines.
  for (const auto& [id, delay] : std::vector<std::pair<int, int>>{{3, 300}, {1, 100}, {2, 200}}) {
    threads.emplace_back([&, id, delay] {
      EXPECT_TRUE(clock.sleep_for(Millis(delay)));
      std::lock_guard lock(mutex);
      woken.push_back(id);
    });
  }
  // Advancing before all three threads sleep would set some deadlines relative to the later time.
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  // 250ms passes the 100ms and 200ms deadlines but not the 300ms one.
  clock.advance(250ms);
  // advance returns once the due sleepers have left sleep_until; which of them records
  // first afterwards is up to the scheduler.
  EXPECT_EQ(clock.sleeper_count(), 1u);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return woken.size() == 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ((std::set<int>{woken.begin(), woken.end()}), (std::set<int>{1, 2}));
  }
  // The extra 50ms brings the total to 300ms, reaching the last deadline.
  clock.advance(50ms);
  // Clearing the jthreads joins them, so woken can be read below without the lock.
  threads.clear();
  ASSERT_EQ(woken.size(), 3u);
  EXPECT_EQ(woken[2], 3);
  // The starting wall time of 1'000'000 plus the 300ms advanced gives 1'000'300.
  EXPECT_EQ(clock.now_utc_ms(), 1'000'300);
  EXPECT_EQ(clock.steady(), 300ms);
}

TEST(ManualClockTest, SleepersWakeInDeadlineOrder) {
  ManualClock clock;
  std::mutex mutex;
  std::vector<int> woken;
  std::vector<std::jthread> threads;
  for (const auto& [id, delay] : std::vector<std::pair<int, int>>{{3, 300}, {1, 100}, {2, 200}}) {
    threads.emplace_back([&, id, delay] {
      EXPECT_TRUE(clock.sleep_for(Millis(delay)));
      std::lock_guard lock(mutex);
      woken.push_back(id);
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  // Each 100ms step reaches exactly one more deadline. Waiting for that wake-up before the next
  // step lets the record order show the wake order.
  for (std::size_t step = 1; step <= 3; ++step) {
    clock.advance(100ms);
    ASSERT_TRUE(wait_for([&] {
      std::lock_guard lock(mutex);
      return woken.size() == step;
    }));
  }
  threads.clear();
  EXPECT_EQ(woken, (std::vector<int>{1, 2, 3}));
}

TEST(ManualClockTest, AdvanceShortOfTheDeadlineWakesNobody) {
  ManualClock clock;
  std::atomic<bool> done = false;
  std::jthread sleeper([&] {
    clock.sleep_for(5s);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 4999ms stops 1ms short of the 5s deadline, so the sleeper stays registered.
  clock.advance(4999ms);
  EXPECT_FALSE(done);
  EXPECT_EQ(clock.sleeper_count(), 1u);
  clock.advance(1ms);
  sleeper.join();
  EXPECT_TRUE(done);
}

TEST(ManualClockTest, StopRequestEndsASleepEarly) {
  ManualClock clock;
  std::stop_source stop;
  bool result = true;
  std::jthread sleeper([&] { result = clock.sleep_for(1h, stop.get_token()); });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  stop.request_stop();
  sleeper.join();
  // A sleep ended by the stop token returns false, and the sleeper leaves the registry.
  EXPECT_FALSE(result);
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualClockTest, PastDeadlineReturnsAtOnce) {
  ManualClock clock;
  clock.advance(10s);
  // Steady time is already 10s, so a 5s deadline has passed and the call returns at once with
  // true.
  EXPECT_TRUE(clock.sleep_until(5s));
  EXPECT_TRUE(clock.sleep_for(0ms));
}

TEST(SystemClockTest, SleepsAndStops) {
  SystemClock clock;
  const auto before = clock.steady();
  EXPECT_TRUE(clock.sleep_for(20ms));
  // The sleep lasts at least the requested time.
  EXPECT_GE(clock.steady() - before, 20ms);

  std::stop_source stop;
  stop.request_stop();
  // A token already stopped makes even an hour-long sleep return false at once.
  EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
  // Wall clock is in the right era (after 2020).
  EXPECT_GT(clock.now_utc_ms(), 1'577'836'800'000);
}

}  // namespace
}  // namespace quillmar::support
