#pragma once
#include <cstddef>
#include <functional>

#include "platform/core/result.hpp"

namespace pemo {

// Runs `fn` on a new thread whose stack is `stack_bytes` long and waits for
// it to end. Fails with the system's error text when the thread cannot be
// started. Blocks the calling thread.
Status run_on_stack_thread(std::size_t stack_bytes, std::function<void()> fn);

// The stack size of the calling thread in bytes (0 when unknown).
std::size_t current_thread_stack_size();

}  // namespace pemo
