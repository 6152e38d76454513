#pragma once
#include <cstdint>
#include <optional>

#include "platform/activity/activity_source.hpp"

namespace pemo::testing {

// Activity source for tests: answers what the test has set. Not thread-safe
// (like the real one, it has one caller at a time).
class ScriptedActivitySource final : public ActivitySource {
 public:
  std::optional<ForegroundWindow> window;                // none: the foreground query fails
  std::uint32_t ticks = 10'000'000;                      // the tick count
  std::optional<std::uint32_t> last_input = 10'000'000;  // none: the last-input query fails

  // Sets the last input `idle_ms` before the current tick count.
  void set_idle(std::uint32_t idle_ms) { last_input = ticks - idle_ms; }

  Result<ForegroundWindow> foreground_window() override {
    if (!window) return Result<ForegroundWindow>::error("no active window");
    return *window;
  }
  std::uint32_t tick_count_ms() override { return ticks; }
  Result<std::uint32_t> last_input_tick_ms() override {
    if (!last_input) return Result<std::uint32_t>::error("no idle time");
    return *last_input;
  }
};

}  // namespace pemo::testing
