#pragma once
#include <glib.h>

#include <atomic>
#include <functional>
#include <thread>

namespace pemo {

// A thread of our own that runs a GLib main context of its own, so that the
// D-Bus callbacks of a listener never run on the main thread. The body runs
// on that thread and iterates the context until stopping() is true. The
// owner calls stop() first in its destructor, before the members the body
// uses are gone; stop() then joins. One owner; start() and stop() from the
// owner's thread.
class GlibThread {
 public:
  GlibThread() : context_(g_main_context_new()) {}
  ~GlibThread() {
    stop();
    g_main_context_unref(context_);
  }
  GlibThread(const GlibThread&) = delete;
  GlibThread& operator=(const GlibThread&) = delete;

  void start(std::function<void()> body) { worker_ = std::thread(std::move(body)); }
  // Asks the body to end, wakes the context and waits for the thread.
  void stop() {
    if (!worker_.joinable()) return;
    stopping_ = true;
    g_main_context_wakeup(context_);
    worker_.join();
  }
  GMainContext* context() const { return context_; }
  bool stopping() const { return stopping_; }

 private:
  GMainContext* const context_;
  std::atomic<bool> stopping_{false};
  std::thread worker_;
};

}  // namespace pemo
