#pragma once
#include <cstdint>

namespace pemo {

// The raw figures of the last sampler tick, process-wide for the life of the
// process (never reset); all zero at start.
struct ActivitySnapshot {
  std::uint64_t dwell_ms = 0;      // time since the foreground last changed
  std::uint64_t idle_ms = 0;       // time since the last keyboard or mouse input
  std::uint64_t switch_count = 0;  // foreground changes seen since the process started
  bool operator==(const ActivitySnapshot&) const = default;
};

// Both functions take the snapshot's own lock and nothing else; any thread.
// Written by every sampler tick (inside the sampler lock): stores the two
// times and counts one switch when the foreground changed.
void record_activity(std::uint64_t dwell_ms, std::uint64_t idle_ms, bool foreground_changed);
// The three fields, read together.
ActivitySnapshot read_activity_snapshot();

}  // namespace pemo
