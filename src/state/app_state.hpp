#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "state/config.hpp"
#include "state/sampler_state.hpp"
#include "state/waiting_samples.hpp"

namespace pemo {

// The program's shared state; one instance owned by start-up for the life of
// the process. Each lock is held only to copy or replace its value (the
// sampler lock: for one whole sampler tick).
struct AppState {
  explicit AppState(std::int64_t created_at_monotonic_ms) : sampler(created_at_monotonic_ms) {}

  AppConfig copy_config() {
    std::lock_guard lock(config_mu);
    return config;
  }
  void replace_config(AppConfig next) {
    std::lock_guard lock(config_mu);
    config = std::move(next);
  }

  std::mutex config_mu;
  AppConfig config;
  std::mutex sampler_mu;
  SamplerState sampler;
  std::atomic<bool> monitoring_started{false};
  // The state client's uploads and an erasure of the user's data, kept apart.
  WaitingSamples samples;
};

}  // namespace pemo
