#pragma once
#include <cstdint>
#include <deque>
#include <optional>

namespace pemo {

// The foreground window last seen. Times are Clock::monotonic_ms().
struct ForegroundFingerprint {
  std::uint64_t hash = 0;  // 0: no window
  std::int64_t since = 0;  // when `hash` last changed
};

// The sampler's memory between ticks; lives in AppState behind the sampler
// lock for the life of the process. Times are Clock::monotonic_ms().
struct SamplerState {
  explicit SamplerState(std::int64_t created_at_monotonic_ms)
      : started_at(created_at_monotonic_ms), fingerprint{0, created_at_monotonic_ms} {}

  // End of the after-break window, in milliseconds since `started_at`.
  std::optional<std::uint64_t> after_break_until;
  std::uint64_t prev_idle_ms = 0;         // idle time seen by the previous tick
  std::deque<std::int64_t> switch_times;  // foreground changes of the last hour, oldest first
  std::int64_t started_at;
  ForegroundFingerprint fingerprint;
};

}  // namespace pemo
