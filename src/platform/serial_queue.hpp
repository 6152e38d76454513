#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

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

// Holds the tasks posted to it until open(), then hands them, in order, to
// `target`; from then on every post goes straight through. A barrier for a
// queue whose tasks must wait for a step on another queue. Thread-safe.
// Holds a reference to `target`, which its owner keeps alive longer.
class GatedQueue final : public SerialQueue {
 public:
  explicit GatedQueue(SerialQueue& target) : target_(target) {}
  void post(std::function<void()> task) override;
  // Lets the held tasks and every later one through; again is harmless.
  void open();

 private:
  SerialQueue& target_;
  std::mutex mu_;
  bool open_ = false;
  std::vector<std::function<void()>> held_;
};

}  // namespace pemo
