#include "platform/core/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <thread>

namespace pemo {

struct ThreadPoolRuntime::Pool {
  explicit Pool(std::size_t n) : pool(n) {}
  asio::thread_pool pool;
};

ThreadPoolRuntime::ThreadPoolRuntime(Clock& clock, std::size_t workers)
    : clock_(clock), pool_(std::make_unique<Pool>(workers)) {}

// The process never shuts the runtime down while tasks run (there is no
// shutdown step); tests destroy it after their tasks ended.
ThreadPoolRuntime::~ThreadPoolRuntime() { pool_->pool.join(); }

void ThreadPoolRuntime::spawn(std::function<void()> task) { asio::post(pool_->pool, std::move(task)); }

void ThreadPoolRuntime::spawn_long(std::function<void()> task) { std::thread(std::move(task)).detach(); }

}  // namespace pemo
