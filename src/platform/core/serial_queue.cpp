#include "platform/core/serial_queue.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

namespace pemo {

struct ThreadSerialQueue::State {
  enum class Kind { Task, Read, Barrier };
  struct Item {
    std::function<void()> task;
    Kind kind;
  };

  State() {
    // Under the lock, so the threads see their ids set before they look.
    std::lock_guard lock(mu);
    worker = std::thread([this] { work(); });
    worker_id = worker.get_id();
    reader = std::thread([this] { read(); });
  }

  void add(std::function<void()> task, Kind kind) {
    {
      std::lock_guard lock(mu);
      items.push_back(Item{std::move(task), kind});
      ++changes;
    }
    cv.notify_all();
  }

  // The first read that may run now: the worker's task is blocked and may be
  // passed, and no barrier is queued ahead of the read.
  std::deque<Item>::iterator passable_read() {
    if (blocked == 0) return items.end();
    for (auto it = items.begin(); it != items.end(); ++it) {
      if (it->kind == Kind::Barrier) break;
      if (it->kind == Kind::Read) return it;
    }
    return items.end();
  }

  // The worker looked at the queue as it is now and goes on if `free`, else
  // waits.
  bool worker_looked(bool free) {
    worker_seen = changes;
    worker_waits = !free;
    looked.notify_all();
    return free;
  }

  // Every task in order; a read that the reader is running holds up the
  // next task, so only a read can ever answer early.
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] {
        return worker_looked((!items.empty() && !read_running) || (stopping && items.empty()));
      });
      if (items.empty()) break;
      Item item = std::move(items.front());
      items.pop_front();
      current_passable = item.kind == Kind::Task;
      lock.unlock();
      item.task();
      item.task = nullptr;  // its captures go before the next task
      lock.lock();
      current_passable = false;
    }
    worker_done = true;
    ++changes;
    cv.notify_all();
  }

  // The reads that go ahead of a blocked task, one at a time in their order.
  void read() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] {
        reader_seen = changes;
        looked.notify_all();
        return worker_done || passable_read() != items.end();
      });
      const auto it = passable_read();
      if (it == items.end()) break;
      Item item = std::move(*it);
      items.erase(it);
      read_running = true;
      lock.unlock();
      item.task();
      item.task = nullptr;
      lock.lock();
      read_running = false;
      cv.notify_all();
    }
    reader_ended = true;
    looked.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool stopping = false;
  bool worker_done = false;
  bool current_passable = false;  // the worker runs a task that reads may pass while it blocks
  int blocked = 0;                // run_blocking calls under way in such a task
  bool read_running = false;
  // Every change the threads are woken for is counted; what each last looked at.
  std::uint64_t changes = 0;
  std::uint64_t reader_seen = 0;
  std::uint64_t worker_seen = 0;
  bool worker_waits = false;
  bool reader_ended = false;
  std::condition_variable looked;  // the reader looked at the queue
  std::thread::id worker_id;
  std::thread worker;
  std::thread reader;
};

ThreadSerialQueue::ThreadSerialQueue() : state_(std::make_unique<State>()) {}

ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    ++state_->changes;
  }
  state_->cv.notify_all();
  state_->worker.join();
  state_->reader.join();
}

void ThreadSerialQueue::post(std::function<void()> task) { state_->add(std::move(task), State::Kind::Task); }

void ThreadSerialQueue::post_read(std::function<void()> task) {
  state_->add(std::move(task), State::Kind::Read);
}

void ThreadSerialQueue::post_barrier(std::function<void()> task) {
  state_->add(std::move(task), State::Kind::Barrier);
}

void ThreadSerialQueue::run_blocking(const std::function<void()>& call) {
  State& s = *state_;
  bool marked = false;
  {
    std::lock_guard lock(s.mu);
    if (std::this_thread::get_id() == s.worker_id && s.current_passable) {
      ++s.blocked;
      ++s.changes;
      marked = true;
    }
  }
  if (marked) s.cv.notify_all();
  // Unmarked however `call` ends; the task goes on once a read that went
  // ahead meanwhile has ended, so the two never overlap.
  struct Unmark {
    State& s;
    bool marked;
    ~Unmark() {
      if (!marked) return;
      std::unique_lock lock(s.mu);
      --s.blocked;
      s.cv.wait(lock, [&] { return s.worker_looked(!s.read_running); });
    }
  } unmark{s, marked};
  call();
}

bool ThreadSerialQueue::settle_reads(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  return s.looked.wait_for(lock, limit,
                           [&] { return s.reader_ended || (s.reader_seen == s.changes && !s.read_running); });
}

bool ThreadSerialQueue::settle_tasks(std::chrono::milliseconds limit) {
  State& s = *state_;
  std::unique_lock lock(s.mu);
  return s.looked.wait_for(lock, limit,
                           [&] { return s.worker_done || (s.worker_seen == s.changes && s.worker_waits); });
}

}  // namespace pemo
