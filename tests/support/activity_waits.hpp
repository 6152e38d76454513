#pragma once
// Waiting on a real desktop from a test: other processes act in their own time.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/activity_source.hpp"

namespace pemo::testing {

// Waits for something another process does, up to ten seconds.
inline bool eventually(const std::function<bool()>& done) {
  using namespace std::chrono_literals;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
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
