#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <stop_token>

namespace quillmar::support {

using Millis = std::chrono::milliseconds;

// Every timestamp and every wait of the program goes through a Clock, so that tests
// can drive time by hand. Thread-safe.
class Clock {
 public:
  virtual ~Clock() = default;

  // Wall clock: milliseconds since 1970-01-01 UTC.
  virtual std::int64_t now_utc_ms() const = 0;
  // Monotonic time since an arbitrary origin.
  virtual Millis steady() const = 0;
  // Blocks until steady() >= deadline or `stop` is requested. Returns false when stopped.
  virtual bool sleep_until(Millis deadline, std::stop_token stop = {}) = 0;

  bool sleep_for(Millis duration, std::stop_token stop = {}) {
    return sleep_until(steady() + duration, std::move(stop));
  }
};

class SystemClock final : public Clock {
 public:
  std::int64_t now_utc_ms() const override;
  Millis steady() const override;
  bool sleep_until(Millis deadline, std::stop_token stop = {}) override;
};

// Time that moves only when a test advances it. Sleepers whose deadline is reached
// are woken one at a time in deadline order; advance() returns once each of them
// has left sleep_until.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(std::int64_t start_utc_ms = 1'781'000'000'000);

  std::int64_t now_utc_ms() const override;
  Millis steady() const override;
  bool sleep_until(Millis deadline, std::stop_token stop = {}) override;

  void advance(Millis by);
  // Moves the wall clock only (a clock adjustment); sleepers are not affected.
  void set_utc_ms(std::int64_t utc_ms);

  std::size_t sleeper_count() const;
  // Waits (in real time, at most `timeout`) until at least `count` threads sleep.
  bool wait_for_sleepers(std::size_t count, Millis timeout = std::chrono::seconds(10)) const;

 private:
  struct Sleeper {
    bool woken = false;
  };

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  std::int64_t utc_ms_;
  Millis steady_{0};
  std::uint64_t next_id_ = 0;
  // Keyed by (deadline, arrival) so that equal deadlines wake in arrival order.
  std::map<std::pair<Millis, std::uint64_t>, Sleeper*> sleepers_;
};

}  // namespace quillmar::support
