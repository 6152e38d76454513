#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/core/clock.hpp"

namespace pemo::testing {

// Clock for tests: sleeping advances time at once and is recorded.
// With a sleep limit, the sleep after the limit throws FakeClock::Stop so a
// test can end an endless task loop. Thread-safe.
class FakeClock final : public Clock {
 public:
  struct Stop {};
  explicit FakeClock(std::int64_t monotonic_start = 1'000'000, std::int64_t wall_start = 1'735'689'600'000)
      : mono_(monotonic_start), wall_(wall_start) {}

  std::int64_t monotonic_ms() override;
  std::int64_t wall_ms() override;
  void sleep_ms(std::int64_t ms) override;

  void advance(std::int64_t ms);
  void set_wall(std::int64_t ms);
  void stop_after_sleeps(std::size_t n);
  std::vector<std::int64_t> sleeps() const;

 private:
  mutable std::mutex mu_;
  std::int64_t mono_;
  std::int64_t wall_;
  std::vector<std::int64_t> sleeps_;
  std::optional<std::size_t> limit_;
};

}  // namespace pemo::testing
