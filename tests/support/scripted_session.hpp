#pragma once
// One scripted desktop session, played through the real sampler on whatever
// desktop a test drives, so that desktops can be held to the same figures.
#include <cstdint>
#include <ostream>
#include <vector>

#include "monitor/activity_snapshot.hpp"
#include "monitor/sampler.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/system/doubles/map_environment.hpp"

namespace pemo::testing {

// What the test's desktop does between samples. Each call returns once the
// activity source can see it (or the wait gave up: then the figures differ).
class ScriptedDesktop {
 public:
  virtual ~ScriptedDesktop() = default;
  virtual void focus_first() = 0;
  virtual void focus_second() = 0;
  virtual void move_second() = 0;
};

struct SessionFigures {
  std::vector<std::uint64_t> dwell_ms;  // after each tick
  std::uint64_t switches = 0;           // foreground changes of the last hour, after the last tick
  bool operator==(const SessionFigures&) const = default;
};

inline void PrintTo(const SessionFigures& f, std::ostream* os) {
  *os << "dwell_ms [";
  for (auto d : f.dwell_ms) *os << ' ' << d;
  *os << " ], switches " << f.switches;
}

// Focus a window, stay, switch to another, stay, move it, switch back: six
// ticks on a fake clock, one second apart where the script stays.
inline SessionFigures play_scripted_session(ScriptedDesktop& desktop, ActivitySource& source) {
  FakeClock clock;
  MapEnvironment env;
  SamplerState state(clock.monotonic_ms());
  const SamplerContext ctx{source, clock, env};
  SessionFigures out;
  auto tick = [&] {
    sample_tick(state, ctx);
    out.dwell_ms.push_back(read_activity_snapshot().dwell_ms);
  };
  desktop.focus_first();
  tick();
  clock.advance(1000);
  tick();
  desktop.focus_second();
  tick();
  clock.advance(1000);
  tick();
  desktop.move_second();
  tick();
  desktop.focus_first();
  clock.advance(1000);
  tick();
  out.switches = state.switch_times.size();
  return out;
}

// The figures every desktop must give for that script.
inline SessionFigures expected_scripted_figures() { return {{0, 1000, 0, 1000, 0, 0}, 4}; }

}  // namespace pemo::testing
