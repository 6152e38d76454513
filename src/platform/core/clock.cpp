/*
 * Reads the standard steady and system clocks as milliseconds since their epochs, and sleeps the
 * calling thread.
 */
#include "platform/core/clock.hpp"

#include <chrono>
#include <thread>

namespace pemo {

std::int64_t SystemClock::monotonic_ms() {
  using namespace std::chrono;
  // Counts from steady_clock's own epoch, so only the difference between two readings means
  // anything.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemClock::wall_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep_ms(std::int64_t ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace pemo
