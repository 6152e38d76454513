#pragma once
#include <functional>
#include <memory>

namespace pemo {

// Runs tasks one at a time, in the order they were posted, off the caller's
// thread. post() is safe from any thread and never waits for a task. A task
// owns what it captures; the queue never cancels one.
class SerialQueue {
 public:
  virtual ~SerialQueue() = default;
  virtual void post(std::function<void()> task) = 0;
};

// The queue on one thread of its own, so a task that blocks for long (a
// credential-store prompt) holds up only the tasks queued behind it.
class ThreadSerialQueue final : public SerialQueue {
 public:
  ThreadSerialQueue();
  // Runs the tasks already posted, then ends the thread.
  ~ThreadSerialQueue() override;
  void post(std::function<void()> task) override;

 private:
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace pemo
