/*
 * Keeps both times under one mutex. Sleeps and advance move both times together, and set_wall
 * moves only wall time. Once a sleep limit is set, the sleep past it throws Stop.
 */
#include "platform/core/doubles/fake_clock.hpp"

namespace pemo::testing {

std::int64_t FakeClock::monotonic_ms() {
  std::lock_guard lock(mu_);
  return mono_;
}

std::int64_t FakeClock::wall_ms() {
  std::lock_guard lock(mu_);
  return wall_;
}

void FakeClock::sleep_ms(std::int64_t ms) {
  std::lock_guard lock(mu_);
  // With limit n, n sleeps are recorded and the next one throws before it is recorded; with limit
  // 0 the first sleep throws.
  if (limit_ && sleeps_.size() >= *limit_) throw Stop{};
  // Zero and negative sleeps are recorded too, but only positive ones move time.
  sleeps_.push_back(ms);
  if (ms > 0) {
    mono_ += ms;
    wall_ += ms;
  }
}

void FakeClock::advance(std::int64_t ms) {
  std::lock_guard lock(mu_);
  mono_ += ms;
  wall_ += ms;
}

void FakeClock::set_wall(std::int64_t ms) {
  std::lock_guard lock(mu_);
  wall_ = ms;
}

void FakeClock::stop_after_sleeps(std::size_t n) {
  std::lock_guard lock(mu_);
  limit_ = n;
}

std::vector<std::int64_t> FakeClock::sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

}  // namespace pemo::testing
