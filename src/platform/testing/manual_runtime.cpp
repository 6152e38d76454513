/*
 * Test runtime that queues spawned tasks, long ones included, and runs them only when the test
 * calls run_next or run_all, on the test's thread.
 */
#include "platform/testing/manual_runtime.hpp"

namespace pemo::testing {

void ManualRuntime::spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
}

void ManualRuntime::spawn_long(std::function<void()> task) { spawn(std::move(task)); }

std::size_t ManualRuntime::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

bool ManualRuntime::run_next() {
  std::function<void()> task;
  {
    std::lock_guard lock(mu_);
    if (queue_.empty()) return false;
    task = std::move(queue_.front());
    queue_.pop_front();
  }
  // Run outside the lock so a task may spawn more; run_all keeps going until those have run too.
  task();
  return true;
}

void ManualRuntime::run_all() {
  while (run_next()) {
  }
}

}  // namespace pemo::testing
