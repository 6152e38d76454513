/*
 * Runs a function on a new pthread with a chosen stack size and joins it. Also reads the calling
 * thread's stack size through the GNU pthread_getattr_np extension.
 */
#include "platform/core/stack_thread.hpp"

#include <pthread.h>

#include <cstring>

namespace pemo {
namespace {
void* trampoline(void* arg) {
  (*static_cast<std::function<void()>*>(arg))();
  return nullptr;
}
}  // namespace

Status run_on_stack_thread(std::size_t stack_bytes, std::function<void()> fn) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return Status::error(std::strerror(rc));
  // A refused size, such as one below PTHREAD_STACK_MIN, skips thread creation, and its error code
  // is reported.
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  // Passing &fn works because the join below keeps fn alive until the thread ends.
  if (rc == 0) rc = pthread_create(&thread, &attr, &trampoline, &fn);
  // The attributes are destroyed whether or not the thread started.
  pthread_attr_destroy(&attr);
  if (rc != 0) return Status::error(std::strerror(rc));
  pthread_join(thread, nullptr);
  return ok_status();
}

std::size_t current_thread_stack_size() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  std::size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
}

}  // namespace pemo
