#pragma once

#include <cstddef>

namespace quillmar::support {

// Input from outside at least this large is followed by give_back_freed_memory once
// it and what was read from it are freed.
inline constexpr std::size_t kLargeInputBytes = 1024 * 1024;

// Hands the pages of freed memory back to the system. glibc keeps freed small blocks
// in its arenas, so a process that once parsed a large answer (up to a hundred
// thousand small values) would otherwise keep that size for the rest of its life.
void give_back_freed_memory();

// Gives freed memory back when it goes out of scope, once armed: declared before the
// large values of a scope, it runs after they are freed.
class GiveBackOnExit {
 public:
  GiveBackOnExit() = default;
  ~GiveBackOnExit();
  GiveBackOnExit(const GiveBackOnExit&) = delete;
  GiveBackOnExit& operator=(const GiveBackOnExit&) = delete;

  void arm() { armed_ = true; }

 private:
  bool armed_ = false;
};

}  // namespace quillmar::support
