#include "platform/core/serial_queue.hpp"

#include <gtest/gtest.h>

#include <latch>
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

// A task waits in a blocking call (a keyring prompt): the reads queued
// behind it and those posted meanwhile run at once, in their order; the
// tasks keep theirs, and none starts while an overtaking read still runs.
TEST(ThreadSerialQueue, ReadsGoAheadOfATaskWhileItBlocks) {
  Log log;
  std::latch blocked{1}, release{1}, ended{1}, r1_ran{1}, r2_started{1}, r2_release{1};
  {
    ThreadSerialQueue queue;
    queue.post([&] {
      queue.run_blocking([&] {
        blocked.count_down();
        release.wait();
      });
      log.add("a");
      ended.count_down();
    });
    queue.post([&] { log.add("b"); });
    queue.post_read([&] {
      log.add("r1");
      r1_ran.count_down();
    });
    blocked.wait();
    r1_ran.wait();
    queue.post_read([&] {
      r2_started.count_down();
      r2_release.wait();
      log.add("r2");
    });
    r2_started.wait();
    release.count_down();
    ended.wait();
    // "b" may not start before the read it comes after is done.
    r2_release.count_down();
  }
  EXPECT_EQ(log.entries(), (Names{"r1", "a", "r2", "b"}));
}

// Blocking calls made off the queue's thread, or by a barrier, let no read
// pass; nor may a read pass a barrier still queued ahead of it.
TEST(ThreadSerialQueue, NoReadPassesABarrierOrACallFromElsewhere) {
  Log log;
  std::latch step_blocked{1}, step_release{1};
  std::latch task_blocked{1}, task_release{1}, read_ran{1};
  {
    ThreadSerialQueue queue;
    queue.post_barrier([&] {
      queue.run_blocking([&] {
        step_blocked.count_down();
        step_release.wait();
      });
      log.add("step");
    });
    queue.post_read([&] { log.add("r1"); });
    queue.post([&] {
      queue.run_blocking([&] {
        task_blocked.count_down();
        task_release.wait();
      });
      log.add("task");
    });
    queue.post_barrier([&] { log.add("barrier"); });
    queue.post_read([&] {
      log.add("r2");
      read_ran.count_down();
    });
    step_blocked.wait();
    // Outside the queue's thread a blocking call is only a call.
    queue.run_blocking([&] { log.add("elsewhere"); });
    step_release.count_down();
    task_blocked.wait();
    task_release.count_down();
    read_ran.wait();
  }
  EXPECT_EQ(log.entries(), (Names{"elsewhere", "step", "r1", "task", "barrier", "r2"}));
}

}  // namespace
}  // namespace pemo
