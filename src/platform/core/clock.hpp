#pragma once
#include <cstdint>

namespace pemo {

// Time source of the program. Every value is in milliseconds.
// Implementations are safe to call from any thread; the owner (start-up or a
// test) keeps the clock alive longer than everything that uses it.
class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time, arbitrary epoch; never goes backwards.
  virtual std::int64_t monotonic_ms() = 0;
  // Wall-clock time as Unix milliseconds (UTC).
  virtual std::int64_t wall_ms() = 0;
  // Blocks the calling thread for `ms` milliseconds of this clock's time.
  virtual void sleep_ms(std::int64_t ms) = 0;
};

// The operating system's clocks (CLOCK_MONOTONIC and CLOCK_REALTIME).
class SystemClock final : public Clock {
 public:
  std::int64_t monotonic_ms() override;
  std::int64_t wall_ms() override;
  void sleep_ms(std::int64_t ms) override;
};

}  // namespace pemo
