#include "platform/core/serial_queue.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace pemo {
namespace {

// What ran, in the order it ran, from any thread.
class Log {
 public:
  void add(std::string what) {
    std::lock_guard lock(mu_);
    entries_.push_back(std::move(what));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

using Names = std::vector<std::string>;

TEST(ThreadSerialQueue, RunsTasksReadsAndBarriersInPostingOrderWhenNothingBlocks) {
  Log log;
  Names expected;
  {
    ThreadSerialQueue queue;
    for (int i = 0; i < 36; ++i) {
      const std::string name = std::to_string(i);
      expected.push_back(name);
      auto task = [&log, name] { log.add(name); };
      if (i % 3 == 0) {
        queue.post_read(task);
      } else if (i % 7 == 0) {
        queue.post_barrier(task);
      } else {
        queue.post(task);
      }
    }
  }  // runs what is left, then ends
  EXPECT_EQ(log.entries(), expected);
}

// Every wait below only guards against a hang: the schedules are fixed by
// gates and by the queue's settle_* (its threads have looked at the queue),
// so no outcome depends on timing.
constexpr std::chrono::seconds kLimit{30};

// A latch whose wait has a limit: a break fails the test with a message
// instead of hanging it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  [[nodiscard]] bool wait() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kLimit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A task waits in a blocking call (a keyring prompt): the reads queued
// behind it and those posted meanwhile run at once, in their order; the task
// goes on only once the read under way has ended, and the next task starts
// only after both.
TEST(ThreadSerialQueue, ReadsGoAheadOfATaskWhileItBlocks) {
  Log log;
  Gate blocked, release, r1_ran, r2_started, r2_release;
  {
    ThreadSerialQueue queue;
    queue.post([&] {
      queue.run_blocking([&] {
        blocked.open();
        EXPECT_TRUE(release.wait()) << "the call was never let go";
      });
      log.add("a");
    });
    queue.post([&] { log.add("b"); });
    queue.post_read([&] {
      log.add("r1");
      r1_ran.open();
    });
    ASSERT_TRUE(blocked.wait()) << "the task never blocked";
    ASSERT_TRUE(r1_ran.wait()) << "the read queued behind the blocked task did not go ahead";
    queue.post_read([&] {
      r2_started.open();
      EXPECT_TRUE(r2_release.wait()) << "the read was never let go";
      log.add("r2");
    });
    ASSERT_TRUE(r2_started.wait()) << "the read posted during the call did not go ahead";
    release.open();
    ASSERT_TRUE(queue.settle_tasks(kLimit)) << "the queue's thread never came to wait";
    EXPECT_EQ(log.entries(), (Names{"r1"})) << "the task went on beside the read";
    r2_release.open();
  }
  EXPECT_EQ(log.entries(), (Names{"r1", "r2", "a", "b"}));
}

// A blocking call in the schedules below: once the test has posted the rest,
// it ends when the reads free to go ahead have run.
std::function<void()> settling_call(ThreadSerialQueue& queue, Gate& posted, Log& log) {
  return [&queue, &posted, &log] {
    EXPECT_TRUE(posted.wait()) << "the test never posted the rest";
    EXPECT_TRUE(queue.settle_reads(kLimit)) << "the reads never settled";
    log.add("call ends");
  };
}

// While a task blocks, a read queued ahead of a barrier goes ahead; the one
// behind it waits for the barrier.
TEST(ThreadSerialQueue, NoReadPassesABarrierQueuedAheadOfIt) {
  Log log;
  Gate posted;
  {
    ThreadSerialQueue queue;
    queue.post([&] {
      queue.run_blocking(settling_call(queue, posted, log));
      log.add("task");
    });
    queue.post_read([&] { log.add("r1"); });
    queue.post_barrier([&] { log.add("barrier"); });
    queue.post_read([&] { log.add("r2"); });
    posted.open();
  }
  EXPECT_EQ(log.entries(), (Names{"r1", "call ends", "task", "barrier", "r2"}));
}

// Off the queue's thread a blocking call is only a call, even while a task
// runs: no read passes that task.
TEST(ThreadSerialQueue, ABlockingCallFromAnotherThreadLetsNoReadPass) {
  Log log;
  Gate running, release;
  {
    ThreadSerialQueue queue;
    queue.post([&] {
      running.open();
      EXPECT_TRUE(release.wait()) << "the task was never let go";
      log.add("task");
    });
    queue.post_read([&] { log.add("read"); });
    ASSERT_TRUE(running.wait()) << "the task never started";
    queue.run_blocking([&] {
      EXPECT_TRUE(queue.settle_reads(kLimit)) << "the reads never settled";
      log.add("elsewhere");
    });
    release.open();
  }
  EXPECT_EQ(log.entries(), (Names{"elsewhere", "task", "read"}));
}

// A barrier sets up what the reads read: none passes it even while it blocks.
TEST(ThreadSerialQueue, NoReadPassesABarrierThatBlocks) {
  Log log;
  Gate posted;
  {
    ThreadSerialQueue queue;
    queue.post_barrier([&] {
      queue.run_blocking(settling_call(queue, posted, log));
      log.add("barrier");
    });
    queue.post_read([&] { log.add("read"); });
    posted.open();
  }
  EXPECT_EQ(log.entries(), (Names{"call ends", "barrier", "read"}));
}

}  // namespace
}  // namespace pemo
