#pragma once
#include <cstddef>
#include <functional>
#include <memory>

#include "platform/core/clock.hpp"

namespace pemo {

// The asynchronous runtime: where backend commands and monitor tasks run.
// Tasks are plain blocking functions (they may do HTTP and sleep through the
// runtime's clock). Every method is safe from any thread. A task owns what it
// captures; the runtime never cancels or awaits a task.
class Runtime {
 public:
  virtual ~Runtime() = default;
  // Short task: runs on a worker of a small pool. A backend command's task
  // only starts its request (the network engine carries it) and its
  // continuation judges the reply, so no task holds a worker while the
  // network is slow.
  virtual void spawn(std::function<void()> task) = 0;
  // Long-lived task that sleeps most of the time (state client, poller,
  // delivery): gets its own thread so it never starves the pool.
  virtual void spawn_long(std::function<void()> task) = 0;
  // The clock every task uses for time and sleeping.
  virtual Clock& clock() = 0;
};

// Runtime on an Asio thread pool plus one thread per long-lived task.
class ThreadPoolRuntime final : public Runtime {
 public:
  // `clock` must outlive the runtime.
  ThreadPoolRuntime(Clock& clock, std::size_t workers);
  ~ThreadPoolRuntime() override;
  void spawn(std::function<void()> task) override;
  void spawn_long(std::function<void()> task) override;
  Clock& clock() override { return clock_; }

 private:
  struct Pool;
  Clock& clock_;
  std::unique_ptr<Pool> pool_;
};

}  // namespace pemo
