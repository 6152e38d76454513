#pragma once
#include <chrono>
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
  // A short task that only reads. It never waits on the user, but may wait
  // on the desktop for a bounded call (GNOME's idle time: up to 1 s). A
  // queue may let it run ahead of a task that waits in a blocking call
  // (ThreadSerialQueue); by default it runs in its turn like any other.
  virtual void post_read(std::function<void()> task) { post(std::move(task)); }
};

// The queue on a thread of its own, so a task that blocks for long (a
// credential-store prompt) holds up only the tasks queued behind it.
//
// One exception to the order: while a task posted with post() waits inside
// run_blocking(), the reads queued behind it (up to the first barrier) and
// those posted meanwhile run, in their order, on a second thread, ahead of
// that task and of the tasks queued between; the task goes on from its call
// only once the read under way has ended. Otherwise a read runs in its turn,
// and no task starts while an earlier read still runs, so no two tasks ever
// overlap, and everything but an overtaking read ends in posting order.
// Idle, both threads sleep.
class ThreadSerialQueue final : public SerialQueue {
 public:
  ThreadSerialQueue();
  // Runs the tasks already posted (waiting for any that blocks), then ends
  // both threads.
  ~ThreadSerialQueue() override;
  void post(std::function<void()> task) override;
  void post_read(std::function<void()> task) override;
  // A task that no read overtakes, even while it blocks, nor a read queued
  // behind it: for a step that sets up what the reads read.
  void post_barrier(std::function<void()> task);

  // Runs `call` on the calling thread. Called from a post() task on this
  // queue's thread, it marks the task as blocked for the duration, so the
  // reads may go ahead; from anywhere else it only runs `call`.
  void run_blocking(const std::function<void()>& call);

  // For tests, whose schedules then leave nothing to chance; each waits up
  // to `limit` and is false if that passed first.
  // Until the second thread has looked at the queue as it is now and has
  // run the reads it found free to go ahead. Any thread but the second.
  bool settle_reads(std::chrono::milliseconds limit);
  // Until the queue's own thread waits, having looked at the queue as it is
  // now: for a task it may start, or for a read under way to end before a
  // blocked task goes on. Any thread but the queue's own.
  bool settle_tasks(std::chrono::milliseconds limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace pemo
