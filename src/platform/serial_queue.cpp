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

}  // namespace pemo
