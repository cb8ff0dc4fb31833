#include "support/clock.h"

#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/wait_for.h"

namespace quillmar::support {
namespace {

using namespace std::chrono_literals;
using testing::wait_for;

TEST(ManualClockTest, SleepersWakeInDeadlineOrderAndSeeTheirDeadline) {
  ManualClock clock(1'000'000);
  std::mutex mutex;
  std::vector<std::pair<int, std::int64_t>> woken;  // (sleeper, utc at wake-up)
  std::vector<std::jthread> threads;
  // Started in an order different from their deadlines.
  for (const auto& [id, delay] : std::vector<std::pair<int, int>>{{3, 300}, {1, 100}, {2, 200}}) {
    threads.emplace_back([&, id, delay] {
      EXPECT_TRUE(clock.sleep_for(Millis(delay)));
      std::lock_guard lock(mutex);
      woken.emplace_back(id, clock.now_utc_ms());
    });
  }
  ASSERT_TRUE(clock.wait_for_sleepers(3));
  clock.advance(250ms);
  // The two due sleepers have left sleep_until in order; the third still sleeps.
  EXPECT_EQ(clock.sleeper_count(), 1u);
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(mutex);
    return woken.size() == 2;
  }));
  clock.advance(50ms);
  threads.clear();
  ASSERT_EQ(woken.size(), 3u);
  EXPECT_EQ(woken[0].first, 1);
  EXPECT_EQ(woken[1].first, 2);
  EXPECT_EQ(woken[2].first, 3);
  EXPECT_EQ(clock.now_utc_ms(), 1'000'300);
  EXPECT_EQ(clock.steady(), 300ms);
}

TEST(ManualClockTest, AdvanceShortOfTheDeadlineWakesNobody) {
  ManualClock clock;
  std::atomic<bool> done = false;
  std::jthread sleeper([&] {
    clock.sleep_for(5s);
    done = true;
  });
  ASSERT_TRUE(clock.wait_for_sleepers(1));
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
  EXPECT_FALSE(result);
  EXPECT_EQ(clock.sleeper_count(), 0u);
}

TEST(ManualClockTest, PastDeadlineReturnsAtOnce) {
  ManualClock clock;
  clock.advance(10s);
  EXPECT_TRUE(clock.sleep_until(5s));
  EXPECT_TRUE(clock.sleep_for(0ms));
}

TEST(SystemClockTest, SleepsAndStops) {
  SystemClock clock;
  const auto before = clock.steady();
  EXPECT_TRUE(clock.sleep_for(20ms));
  EXPECT_GE(clock.steady() - before, 20ms);

  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(clock.sleep_for(1h, stop.get_token()));
  // Wall clock is in the right era (after 2020).
  EXPECT_GT(clock.now_utc_ms(), 1'577'836'800'000);
}

}  // namespace
}  // namespace quillmar::support
