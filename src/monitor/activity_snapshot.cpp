/*
 * Keeps the last sampler figures in one process-wide value behind a mutex, so a reader always gets
 * dwell, idle and switch count from the same tick.
 */
#include "monitor/activity_snapshot.hpp"

#include <mutex>

namespace pemo {
namespace {

std::mutex snapshot_mu;
ActivitySnapshot snapshot;

}  // namespace

void record_activity(std::uint64_t dwell_ms, std::uint64_t idle_ms, bool foreground_changed) {
  std::lock_guard lock(snapshot_mu);
  snapshot.dwell_ms = dwell_ms;
  snapshot.idle_ms = idle_ms;
  if (foreground_changed) ++snapshot.switch_count;
}

ActivitySnapshot read_activity_snapshot() {
  std::lock_guard lock(snapshot_mu);
  return snapshot;
}

}  // namespace pemo
