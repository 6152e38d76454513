/*
 * Turns each tick's reading of the desktop into indices, keeping what lasts between ticks in
 * SamplerState. The foreground window is hashed into a fingerprint; a new hash marks a switch and
 * restarts the dwell time. Idle time is the tick counter minus the last input tick, and it goes
 * with dwell and the change into the activity snapshot. The tick then tracks an after-break window
 * and a one-hour list of switch times before calling compute_indices.
 */
#include "monitor/sampler.hpp"

#include <bit>
#include <string_view>
#include <vector>

#include "monitor/siphash.hpp"

namespace pemo {
namespace {

constexpr std::uint64_t kAfterBreakMs = 1'800'000;
constexpr std::int64_t kSwitchWindowMs = 3'600'000;

void append_u64(std::vector<std::uint8_t>& out, std::uint64_t v) {
  // Little-endian byte order, whatever the host.
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Length-prefixed, so the split between the two texts is part of the hash.
void append_text(std::vector<std::uint8_t>& out, std::string_view text) {
  append_u64(out, text.size());
  out.insert(out.end(), text.begin(), text.end());
}

std::uint64_t elapsed_ms(std::int64_t from, std::int64_t to) {
  return to > from ? static_cast<std::uint64_t>(to - from) : 0;
}

}  // namespace

std::uint64_t window_hash(const ForegroundWindow& window) {
  std::vector<std::uint8_t> bytes;
  // 48 bytes are two 8-byte length prefixes plus four 8-byte geometry values.
  bytes.reserve(48 + window.process_path.size() + window.window_id.size());
  append_text(bytes, window.process_path);
  append_text(bytes, window.window_id);
  for (double v : {window.x, window.y, window.width, window.height}) {
    // Hashes the exact bit pattern, so 0.0 and -0.0 give different hashes.
    append_u64(bytes, std::bit_cast<std::uint64_t>(v));
  }
  return siphash13(bytes);
}

ForegroundReading foreground_fingerprint(ForegroundFingerprint& fingerprint, ActivitySource& activity,
                                         Clock& clock) {
  const Result<ForegroundWindow> window = activity.foreground_window();
  // A failed read hashes to 0: leaving a window for a failure counts as a change, and a failure
  // that persists does not.
  const std::uint64_t hash = window ? window_hash(*window) : 0;
  const std::int64_t now = clock.monotonic_ms();
  ForegroundReading reading;
  if (hash != fingerprint.hash) {
    fingerprint.hash = hash;
    fingerprint.since = now;
    reading.changed = true;
  }
  // A clock earlier than `since` gives a dwell of 0.
  reading.dwell_ms = elapsed_ms(fingerprint.since, now);
  return reading;
}

Indices sample_tick(SamplerState& state, const SamplerContext& ctx) {
  const ForegroundReading fg = foreground_fingerprint(state.fingerprint, ctx.activity, ctx.clock);

  const std::uint32_t ticks = ctx.activity.tick_count_ms();
  const Result<std::uint32_t> last_input = ctx.activity.last_input_tick_ms();
  // Idle counts as 0 when the last input cannot be read or is ahead of the tick counter.
  const std::uint64_t idle_ms = (last_input && ticks >= *last_input) ? ticks - *last_input : 0;

  record_activity(fg.dwell_ms, idle_ms, fg.changed);

  const std::int64_t now = ctx.clock.monotonic_ms();
  const std::uint64_t tick_time = elapsed_ms(state.started_at, now);
  // Back from a short pause (more than 2, less than 15 minutes): 30 minutes
  // of after-break window, restarted by every new return.
  if (idle_ms < state.prev_idle_ms && state.prev_idle_ms > kShortPauseMs && state.prev_idle_ms < kAwayMs) {
    // Example: previous idle 300,000, now 0, tick_time 1,000,000 gives an after-break window up to
    // 2,800,000.
    state.after_break_until = tick_time + kAfterBreakMs;
  }
  // Going away cancels any after-break window.
  if (idle_ms >= kAwayMs) state.after_break_until.reset();
  state.prev_idle_ms = idle_ms;
  const bool after_break = state.after_break_until && tick_time < *state.after_break_until;

  if (fg.changed) state.switch_times.push_back(now);
  // An instant exactly one hour old still counts.
  while (!state.switch_times.empty() && state.switch_times.front() < now - kSwitchWindowMs) {
    state.switch_times.pop_front();
  }
  const auto switches = static_cast<std::uint32_t>(state.switch_times.size());

  Indices indices = compute_indices(fg.dwell_ms, idle_ms, switches, ctx.env);
  // Outside an after-break window, the exec paralysis index is always 0.
  if (!after_break) indices.exec_paralysis_index = 0;
  return indices;
}

}  // namespace pemo
