/*
 * Provides a real-time clock and a hand-driven test clock behind the same interface. SystemClock
 * reads the system and steady clocks and sleeps on a private condition variable that only the
 * deadline or a stop request can end. ManualClock keeps both times under one mutex, and
 * sleep_until registers the caller in a map ordered by deadline. advance() then wakes each due
 * sleeper in that order, moving both times to the sleeper's deadline and waiting for it to leave
 * before taking the next. One condition variable, changed_, signals every change to the map or to
 * time, for both sleepers and test threads.
 */
#include "support/clock.h"

#include <thread>

namespace quillmar::support {

std::int64_t SystemClock::now_utc_ms() const {
  return std::chrono::duration_cast<Millis>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

Millis SystemClock::steady() const {
  return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

bool SystemClock::sleep_until(Millis deadline, std::stop_token stop) {
  std::mutex mutex;
  std::condition_variable_any cv;
  std::unique_lock lock(mutex);
  // The millisecond deadline is taken as a steady_clock time point, so it must come from steady().
  const auto until = std::chrono::steady_clock::time_point(deadline);
  // Nothing notifies `cv`: only the deadline or the stop request ends the wait.
  while (std::chrono::steady_clock::now() < until) {
    cv.wait_until(lock, stop, until, [] { return false; });
    // A stop request ends the predicate wait early, so this check tells a stop apart from the
    // deadline being reached.
    if (stop.stop_requested())
      return false;
  }
  return true;
}

ManualClock::ManualClock(std::int64_t start_utc_ms) : utc_ms_(start_utc_ms) {}

std::int64_t ManualClock::now_utc_ms() const {
  std::lock_guard lock(mutex_);
  return utc_ms_;
}

Millis ManualClock::steady() const {
  std::lock_guard lock(mutex_);
  return steady_;
}

bool ManualClock::sleep_until(Millis deadline, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (stop.stop_requested())
    return false;
  // A deadline that has already passed returns at once, without registering a sleeper.
  if (deadline <= steady_)
    return true;
  Sleeper self;
  // The arrival counter makes keys unique, so two sleepers with the same deadline both stay in the
  // map.
  const auto key = std::make_pair(deadline, next_id_++);
  sleepers_.emplace(key, &self);
  changed_.notify_all();
  // The wait returns false only when a stop is requested before advance() marks this sleeper
  // woken. `self` lives on this stack, so its map entry must be erased before returning.
  const bool woken = changed_.wait(lock, stop, [&] { return self.woken; });
  sleepers_.erase(key);
  // Lets advance() see that this key has gone, and lets wait_for_sleepers recount.
  changed_.notify_all();
  return woken;
}

void ManualClock::advance(Millis by) {
  std::unique_lock lock(mutex_);
  const Millis target = steady_ + by;
  for (;;) {
    auto it = sleepers_.begin();
    // Sleepers already marked woken but not yet erased are skipped.
    while (it != sleepers_.end() && it->second->woken)
      ++it;
    if (it == sleepers_.end() || it->first.first > target)
      break;
    const auto key = it->first;
    // The wall clock moves by the same step. For example, with steady_ at 0, advance(100) and one
    // sleeper at 40: both clocks step 40, the sleeper wakes, then both step the remaining 60.
    utc_ms_ += (key.first - steady_).count();
    steady_ = key.first;
    it->second->woken = true;
    changed_.notify_all();
    // Wait until this sleeper has left, so wake-ups happen strictly in order.
    changed_.wait(lock, [&] { return !sleepers_.contains(key); });
  }
  utc_ms_ += (target - steady_).count();
  steady_ = target;
  changed_.notify_all();
}

void ManualClock::set_utc_ms(std::int64_t utc_ms) {
  std::lock_guard lock(mutex_);
  utc_ms_ = utc_ms;
}

std::size_t ManualClock::sleeper_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, sleeper] : sleepers_)
    count += sleeper->woken ? 0 : 1;
  return count;
}

bool ManualClock::wait_for_sleepers(std::size_t count, Millis timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] {
    std::size_t sleeping = 0;
    for (const auto& [key, sleeper] : sleepers_)
      sleeping += sleeper->woken ? 0 : 1;
    return sleeping >= count;
  });
}

}  // namespace quillmar::support
