/*
 * Runs a callable on its own pthread with a chosen stack size and blocks until it ends. The name,
 * the callable and any escaping exception travel in a ThreadJob on the caller's stack; the join
 * before returning keeps that job alive for the whole life of the thread.
 */
#include "support/thread.h"

#include <cstring>
#include <exception>

#include <pthread.h>

#include "support/files.h"

namespace quillmar::support {
namespace {

struct ThreadJob {
  std::string name;
  std::function<void()> body;
  std::exception_ptr failure;
};

void* thread_main(void* arg) {
  auto* job = static_cast<ThreadJob*>(arg);
  pthread_setname_np(pthread_self(), job->name.substr(0, 15).c_str());
  try {
    job->body();
  } catch (...) {
    job->failure = std::current_exception();
  }
  return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body) {
  ThreadJob job{name, std::move(body), nullptr};
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0)
    return fail(errno_text(rc));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0)
    rc = pthread_create(&thread, &attr, &thread_main, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0)
    return fail(errno_text(rc));
  pthread_join(thread, nullptr);
  if (job.failure)
    std::rethrow_exception(job.failure);
  return {};
}

}  // namespace quillmar::support
