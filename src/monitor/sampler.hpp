#pragma once
#include <cstdint>

namespace pemo {

// The sampler's memory between ticks (filled in with the sampler).
struct SamplerState {
  explicit SamplerState(std::int64_t created_at_monotonic_ms) : created_at_ms(created_at_monotonic_ms) {}
  std::int64_t created_at_ms;
};

}  // namespace pemo
