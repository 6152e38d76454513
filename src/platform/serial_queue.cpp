#include "platform/serial_queue.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace pemo {

// A pool of one thread runs its handlers strictly in posting order.
struct ThreadSerialQueue::Thread {
  asio::thread_pool pool{1};
};

ThreadSerialQueue::ThreadSerialQueue() : thread_(std::make_unique<Thread>()) {}

ThreadSerialQueue::~ThreadSerialQueue() { thread_->pool.join(); }

void ThreadSerialQueue::post(std::function<void()> task) { asio::post(thread_->pool, std::move(task)); }

void GatedQueue::post(std::function<void()> task) {
  std::lock_guard lock(mu_);
  // Under the lock even when open: a post racing open() must not overtake
  // the held tasks. Posting to the target never waits.
  if (open_) {
    target_.post(std::move(task));
  } else {
    held_.push_back(std::move(task));
  }
}

void GatedQueue::open() {
  std::lock_guard lock(mu_);
  if (open_) return;
  open_ = true;
  for (auto& task : held_) target_.post(std::move(task));
  held_.clear();
}

}  // namespace pemo
