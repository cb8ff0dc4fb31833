#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace quillmar::support {

// The hosts' main loop, reached from other threads. Windows, tray, dialogs and the
// clipboard are touched only on the main thread.
class MainThread {
 public:
  virtual ~MainThread() = default;
  // Runs `fn` on the main thread later; never runs it inline.
  virtual void post(std::function<void()> fn) = 0;
  virtual bool is_main_thread() const = 0;
};

// Runs `fn` on the main thread and waits for its result; inline when already there.
// Callers hold no lock of the application state: the main thread takes the settings
// lock, and a busy main loop would hold up every other holder meanwhile.
template <class F>
std::invoke_result_t<F> call_on_main(MainThread& main, F fn) {
  using R = std::invoke_result_t<F>;
  if (main.is_main_thread())
    return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto result = task->get_future();
  main.post([task] { (*task)(); });
  return result.get();
}

}  // namespace quillmar::support
