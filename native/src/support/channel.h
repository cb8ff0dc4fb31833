#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace quillmar::support {

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> queue;
  bool sender_gone = false;
  bool receiver_gone = false;
};

}  // namespace detail

template <class T>
class Receiver;

// The sending side of an unbounded one-to-one channel. Move-only; destroying it (or
// close()) ends the channel: the receiver gets what was sent before, then the end.
template <class T>
class Sender {
 public:
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&& other) noexcept {
    if (this != &other) {
      close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Sender() { close(); }

  // Queues the value; false (the value dropped) when the receiver is gone or the
  // channel was closed.
  bool send(T value) {
    if (!state_)
      return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->receiver_gone)
        return false;
      state_->queue.push_back(std::move(value));
    }
    state_->changed.notify_one();
    return true;
  }

  void close() {
    if (!state_)
      return;
    {
      std::lock_guard lock(state_->mutex);
      state_->sender_gone = true;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// The receiving side. Move-only; one thread reads it at a time.
template <class T>
class Receiver {
 public:
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // Blocks until a value arrives or the sender is gone; nullopt is the end of the
  // channel (every value sent before it has been received). The wait sleeps on a
  // condition variable: no polling, no wake-up while nothing is sent.
  std::optional<T> receive() {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->sender_gone; });
    return pop_locked();
  }

  // Like receive(), but gives up after `timeout`: nullopt then means the end or the
  // time-out (ended() tells them apart).
  std::optional<T> receive_for(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait_for(lock, timeout,
                             [&] { return !state_->queue.empty() || state_->sender_gone; });
    return pop_locked();
  }

  // A value that is already queued, without waiting.
  std::optional<T> try_receive() {
    std::lock_guard lock(state_->mutex);
    return pop_locked();
  }

  // True once the sender is gone and every value has been received.
  bool ended() const {
    std::lock_guard lock(state_->mutex);
    return state_->sender_gone && state_->queue.empty();
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel();
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

  std::optional<T> pop_locked() {
    if (state_->queue.empty())
      return std::nullopt;
    T value = std::move(state_->queue.front());
    state_->queue.pop_front();
    return value;
  }

  void release() {
    if (!state_)
      return;
    std::lock_guard lock(state_->mutex);
    state_->receiver_gone = true;
    state_->queue.clear();
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quillmar::support
