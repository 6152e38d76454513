#pragma once
#include <cstdint>
#include <deque>
#include <optional>

#include "monitor/activity_snapshot.hpp"
#include "monitor/indices.hpp"
#include "platform/activity/activity_source.hpp"
#include "platform/core/clock.hpp"
#include "platform/system/environment.hpp"
#include "state/sampler_state.hpp"

namespace pemo {

// What a tick asks: the desktop, the monotonic clock and the tuning values.
// Borrowed for the call; the caller keeps them alive.
struct SamplerContext {
  ActivitySource& activity;
  Clock& clock;
  const Environment& env;
};

struct ForegroundReading {
  std::uint64_t dwell_ms = 0;
  bool changed = false;
};

// Hash of a window's identity: process path, window id and geometry (not the
// title, application name or pid). Never 0 in practice; 0 stands for no window.
std::uint64_t window_hash(const ForegroundWindow& window);

// Asks for the foreground window and updates `fingerprint`: whether it
// changed, and the milliseconds since it last did.
ForegroundReading foreground_fingerprint(ForegroundFingerprint& fingerprint, ActivitySource& activity,
                                         Clock& clock);

// One sampler tick: asks the desktop, updates `state` and the process-wide
// ActivitySnapshot, and gives the indices. Never fails. The caller holds the
// sampler lock for the whole call (it blocks for the desktop's round trips);
// the snapshot lock is taken inside it.
Indices sample_tick(SamplerState& state, const SamplerContext& ctx);

}  // namespace pemo
