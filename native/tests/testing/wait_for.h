#pragma once

#include <chrono>
#include <thread>

namespace quillmar::testing {

// Polls `predicate` until it holds or `deadline` (real time) passes. For effects of
// other threads only; spec intervals are driven through the manual clock.
template <class Predicate>
bool wait_for(Predicate predicate, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() >= until)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace quillmar::testing
