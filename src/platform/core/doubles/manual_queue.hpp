#pragma once
#include <deque>
#include <functional>
#include <mutex>

#include "platform/core/serial_queue.hpp"

namespace pemo::testing {

// Serial queue for tests: posted tasks wait until the test runs them, in
// order, on its own thread. Thread-safe.
class ManualQueue final : public SerialQueue {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
  }
  std::size_t pending() const {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  // Runs the oldest task; false when there was none.
  bool run_next() {
    std::function<void()> task;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) return false;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
    return true;
  }
  // Runs tasks until none is left, also those posted meanwhile.
  void run_all() {
    while (run_next()) {
    }
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace pemo::testing
