#pragma once
// Waiting on a real desktop from a test: other processes act in their own time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "platform/activity/activity_source.hpp"

namespace pemo::testing {

// Waits for something another process does; the 30 s bound only guards
// against a hang.
inline bool eventually(const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Waits until `source` reports a window that `seen` accepts, of the same
// process at the same place for `steady` (a desktop may still be placing a
// window it has just shown or focused). `last`, when given: what the source
// said last, for a failure message.
inline bool settled_window(ActivitySource& source, const std::function<bool(const ForegroundWindow&)>& seen,
                           std::chrono::milliseconds steady, std::string* last = nullptr) {
  std::optional<ForegroundWindow> held;
  auto since = std::chrono::steady_clock::now();
  const auto same = [](const ForegroundWindow& a, const ForegroundWindow& b) {
    return a.window_id == b.window_id && a.process_path == b.process_path && a.pid == b.pid && a.x == b.x &&
           a.y == b.y && a.width == b.width && a.height == b.height;
  };
  return eventually([&] {
    const auto got = source.foreground_window();
    if (last != nullptr) {
      *last = got.ok() ? "\"" + got->title + "\", pid " + std::to_string(got->pid) : got.error();
    }
    if (!got.ok() || !seen(*got)) {
      held.reset();
      return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!held || !same(*held, *got)) {
      held = *got;
      since = now;
    }
    return now - since >= steady;
  });
}

// The source's idle time now, in milliseconds; a failed query fails the test
// and reads 0.
inline std::uint32_t idle_ms(ActivitySource& source) {
  const std::uint32_t ticks = source.tick_count_ms();
  const auto last = source.last_input_tick_ms();
  EXPECT_TRUE(last.ok()) << (last.ok() ? "" : last.error());
  return last.ok() && ticks >= *last ? ticks - *last : 0;
}

}  // namespace pemo::testing
