#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar::support {

template <class T>
class Guarded;

// Access to a Guarded<T> while its mutex is held. Movable, not copyable; the lock is
// released when the guard is destroyed.
template <class T>
class Locked {
 public:
  T& operator*() const { return *value_; }
  T* operator->() const { return value_; }
  T& get() const { return *value_; }

 private:
  friend class Guarded<T>;
  Locked(std::unique_lock<std::mutex> lock, T* value) : lock_(std::move(lock)), value_(value) {}

  std::unique_lock<std::mutex> lock_;
  T* value_;
};

// A value that can only be reached while its own mutex is held. Holders share it
// through Shared<T> and clone the pointer, never the value.
template <class T>
class Guarded {
 public:
  template <class... Args>
  explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}

  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  Locked<T> lock() { return Locked<T>(std::unique_lock(mutex_), &value_); }

  std::optional<Locked<T>> try_lock() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock())
      return std::nullopt;
    return Locked<T>(std::move(lock), &value_);
  }

  // Copies the value under the lock.
  T snapshot() {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  std::mutex mutex_;
  T value_;
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T, class... Args>
Shared<T> make_shared_guarded(Args&&... args) {
  return std::make_shared<Guarded<T>>(std::forward<Args>(args)...);
}

}  // namespace quillmar::support
