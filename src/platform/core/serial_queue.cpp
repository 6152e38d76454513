#include "platform/core/serial_queue.hpp"

#include <condition_variable>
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

  // Every task in order; a read that the reader is running holds up the
  // next task, so only a read can ever answer early.
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return (!items.empty() && !read_running) || (stopping && items.empty()); });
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
    cv.notify_all();
  }

  // The reads that go ahead of a blocked task, one at a time in their order.
  void read() {
    std::unique_lock lock(mu);
    for (;;) {
      cv.wait(lock, [&] { return worker_done || passable_read() != items.end(); });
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
  }

  std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> items;
  bool stopping = false;
  bool worker_done = false;
  bool current_passable = false;  // the worker runs a task that reads may pass while it blocks
  int blocked = 0;                // run_blocking calls under way in such a task
  bool read_running = false;
  std::thread::id worker_id;
  std::thread worker;
  std::thread reader;
};

ThreadSerialQueue::ThreadSerialQueue() : state_(std::make_unique<State>()) {}

ThreadSerialQueue::~ThreadSerialQueue() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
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
      marked = true;
    }
  }
  if (marked) s.cv.notify_all();
  // Unmarked however `call` ends.
  struct Unmark {
    State& s;
    bool marked;
    ~Unmark() {
      if (!marked) return;
      std::lock_guard lock(s.mu);
      --s.blocked;
    }
  } unmark{s, marked};
  call();
}

}  // namespace pemo
