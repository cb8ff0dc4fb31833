#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "support/error.h"

namespace quillmar::support {

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it. Fails
// when the thread cannot be created; an exception thrown by `body` is rethrown here.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const std::string& name,
                                      std::function<void()> body);

}  // namespace quillmar::support
