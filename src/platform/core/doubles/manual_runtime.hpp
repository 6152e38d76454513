#pragma once
#include <functional>

#include "platform/core/doubles/manual_queue.hpp"
#include "platform/core/runtime.hpp"

namespace pemo::testing {

// Runtime for tests: spawned tasks wait in a queue until the test runs them
// on its own thread with run_next() or run_all(). Thread-safe queue.
class ManualRuntime final : public Runtime {
 public:
  explicit ManualRuntime(Clock& clock) : clock_(clock) {}
  void spawn(std::function<void()> task) override;
  void spawn_long(std::function<void()> task) override;
  Clock& clock() override { return clock_; }

  std::size_t pending() const { return tasks_.pending(); }
  bool run_next() { return tasks_.run_next(); }  // false when the queue was empty
  void run_all() { tasks_.run_all(); }           // also runs tasks spawned by the tasks it runs

 private:
  Clock& clock_;
  ManualQueue tasks_;
};

}  // namespace pemo::testing
