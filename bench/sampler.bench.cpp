// One sampler tick against the live X server of $DISPLAY (run it inside
// tests/session-run, or on a desktop). Without a display the benchmarks skip.
#include "monitor/sampler.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "platform/activity/doubles/x11_desktop.hpp"
#include "platform/activity/x11/x11_activity_source.hpp"
#include "platform/core/clock.hpp"
#include "platform/system/environment.hpp"

namespace pemo {
namespace {

// A window of this process made active, as the tick would find it on a desktop.
struct LiveDesktop {
  LiveDesktop() {
    if (std::getenv("DISPLAY") == nullptr || !desktop.open()) return;
    const auto win = desktop.create(100, 100, 640, 480, "Pemo benchmark");
    if (!desktop.has_window_manager()) desktop.set_active_property(win);
    ready = true;
  }
  testing::X11Desktop desktop;
  bool ready = false;
};

LiveDesktop& live() {
  static LiveDesktop d;
  return d;
}

void BM_SampleTick(benchmark::State& state) {
  if (!live().ready) return state.SkipWithError("no X display");
  X11ActivitySource activity;
  SystemClock clock;
  ProcessEnvironment env;
  SamplerState sampler(clock.monotonic_ms());
  if (!activity.foreground_window().ok()) return state.SkipWithError("no active window");
  for (auto _ : state) benchmark::DoNotOptimize(sample_tick(sampler, {activity, clock, env}));
}
BENCHMARK(BM_SampleTick)->Unit(benchmark::kMicrosecond);

void BM_ForegroundWindow(benchmark::State& state) {
  if (!live().ready) return state.SkipWithError("no X display");
  X11ActivitySource activity;
  for (auto _ : state) benchmark::DoNotOptimize(activity.foreground_window());
}
BENCHMARK(BM_ForegroundWindow)->Unit(benchmark::kMicrosecond);

void BM_LastInput(benchmark::State& state) {
  if (!live().ready) return state.SkipWithError("no X display");
  X11ActivitySource activity;
  for (auto _ : state) benchmark::DoNotOptimize(activity.last_input_tick_ms());
}
BENCHMARK(BM_LastInput)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace pemo
