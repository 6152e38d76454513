#pragma once
#include <cstdint>
#include <string>

#include "platform/system/environment.hpp"

namespace pemo {

// The result of one sampler tick. The four numbers are always finite and in
// 0..1.
struct Indices {
  double focus_index = 0;
  double stress_index = 0;
  double exec_paralysis_index = 0;
  double dopamine_foraging_index = 0;
  bool away = false;  // idle 900,000 ms (15 minutes) or more
  bool operator==(const Indices&) const = default;
};

// Tuning variables of the formula, read at every computation.
inline constexpr const char* kFocusDwellRefMs = "FOCUS_DWELL_REF_MS";        // default 120000
inline constexpr const char* kSwitchPressureHalf = "SWITCH_PRESSURE_HALF";   // default 120
inline constexpr const char* kExecSwitchRef = "EXEC_SWITCH_REF";             // default 10
inline constexpr const char* kForagingDwellRefMs = "FORAGING_DWELL_REF_MS";  // default 30000

// Idle thresholds in milliseconds.
inline constexpr std::uint64_t kShortPauseMs = 120'000;  // idle beyond this is a pause
inline constexpr std::uint64_t kAwayMs = 900'000;        // idle from this on is away

// The indices from the dwell time, the idle time (both milliseconds) and the
// number of foreground changes in the last hour. Reads the four tuning
// variables from `env` each time. Pure apart from that; any thread.
Indices compute_indices(std::uint64_t dwell_ms, std::uint64_t idle_ms, std::uint32_t switches,
                        const Environment& env);

// The variable `name` of `env` as a decimal 64-bit float: the whole text, an
// optional sign and then digits with an optional point and exponent, or
// inf/infinity/nan in any case. Absent or any other text: `fallback`.
// Negative, infinite and NaN values are given as they are.
double env_tuning_value(const Environment& env, const std::string& name, double fallback);

// Compact JSON with the members in declared order, e.g.
// {"focus_index":0.5,"stress_index":0.15,"exec_paralysis_index":0.0,"dopamine_foraging_index":0.0,"away":false}
std::string indices_to_json(const Indices& indices);

}  // namespace pemo
