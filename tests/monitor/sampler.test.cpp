/*
 * Checks the sampler tick that turns desktop readings into indices. window_hash fingerprints the
 * foreground window. sample_tick compares that fingerprint with the previous tick to count
 * switches and measure dwell, derives idle from the activity source's tick counts, and opens an
 * after-break window on return from a short pause. It keeps switch times for one hour. Dwell, idle
 * and the switch count land in the shared activity snapshot, read back with
 * read_activity_snapshot, while SamplerState keeps the rest between ticks.
 */
#include "monitor/sampler.hpp"

#include <gtest/gtest.h>

#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/system/doubles/map_environment.hpp"

namespace pemo {
namespace {

using testing::FakeClock;
using testing::MapEnvironment;
using testing::ScriptedActivitySource;

// Two windows that differ in every field the hash uses.
const ForegroundWindow kEditor{"/usr/bin/editor", "0x01200003", 10,  20, 800, 600,
                               "notes.txt",       "Editor",     4242};
const ForegroundWindow kBrowser{"/usr/bin/browser", "0x01400007", 0, 0, 1280, 1000, "News", "Browser", 77};

// The clock starts at 5,000,000 ms and SamplerState is created at that time. Times stored in the
// state, such as after_break_until, count from the rig's creation.
struct Rig {
  FakeClock clock{5'000'000};
  ScriptedActivitySource activity;
  MapEnvironment env;
  SamplerState state{clock.monotonic_ms()};

  Indices tick() { return sample_tick(state, {activity, clock, env}); }
  // The idle time seen by the next tick.
  void idle(std::uint32_t ms) { activity.set_idle(ms); }
  // The switch count is process-wide, so tests compare it before and after a tick rather than
  // against a fixed number.
  std::uint64_t switch_count() const { return read_activity_snapshot().switch_count; }
};

TEST(WindowHash, ChangesWithIdentityAndGeometryOnly) {
  const std::uint64_t base = window_hash(kEditor);
  // The hash is nonzero and the same for equal windows.
  EXPECT_NE(base, 0u);
  EXPECT_EQ(window_hash(kEditor), base);

  auto changed = [&](auto edit) {
    ForegroundWindow w = kEditor;
    edit(w);
    return window_hash(w) != base;
  };
  EXPECT_TRUE(changed([](auto& w) { w.x += 1; }));
  EXPECT_TRUE(changed([](auto& w) { w.y -= 1; }));
  EXPECT_TRUE(changed([](auto& w) { w.width += 1; }));
  EXPECT_TRUE(changed([](auto& w) { w.height += 1; }));
  EXPECT_TRUE(changed([](auto& w) { w.window_id = "0x01200004"; }));
  EXPECT_TRUE(changed([](auto& w) { w.process_path = "/usr/bin/editor2"; }));
  // The split between path and id counts.
  EXPECT_TRUE(changed([](auto& w) {
    w.process_path = "/usr/bin/editor0";
    w.window_id = "x01200003";
  }));
  // Title, app name and pid do not enter the hash.
  EXPECT_FALSE(changed([](auto& w) { w.title = "other.txt"; }));
  EXPECT_FALSE(changed([](auto& w) { w.app_name = "Other"; }));
  EXPECT_FALSE(changed([](auto& w) { w.pid = 1; }));
}

// Starting from no window, the first window seen is a switch. Its dwell starts at 0, and the
// indices use one switch.
TEST(SampleTick, FirstTickWithAWindowIsASwitch) {
  Rig rig;
  rig.clock.advance(9000);
  rig.activity.window = kEditor;
  const std::uint64_t before = rig.switch_count();
  const Indices got = rig.tick();
  EXPECT_EQ(rig.switch_count(), before + 1);
  EXPECT_EQ(read_activity_snapshot().dwell_ms, 0u);
  EXPECT_EQ(rig.state.switch_times.size(), 1u);
  EXPECT_EQ(got, compute_indices(0, 0, 1, rig.env));
}

TEST(SampleTick, SameWindowDwellsAndOnlyIdentityOrGeometryIsAChange) {
  Rig rig;
  rig.activity.window = kEditor;
  rig.tick();

  struct Step {
    const char* name;
    std::optional<ForegroundWindow> window;
    std::int64_t wait_ms;
    bool changed;
    std::uint64_t dwell_ms;
  };
  ForegroundWindow moved = kEditor;
  moved.x += 1;
  ForegroundWindow retitled = moved;
  retitled.title = "notes.txt *";
  // Dwell is the time since the last change: 5,000 ms, then 65,000 ms on the same window. A
  // one-pixel move or a new window resets it to 0, but a new title does not. Losing the window
  // after having one is a switch, and a query that keeps failing is not. Counting the first tick,
  // five switches are recorded.
  const Step steps[] = {
      {"same window, same place", kEditor, 5000, false, 5000},
      {"still the same", kEditor, 60000, false, 65000},
      {"moved by one pixel", moved, 1000, true, 0},
      {"title changed only", retitled, 2000, false, 2000},
      {"another window", kBrowser, 3000, true, 0},
      {"query fails after a window", std::nullopt, 4000, true, 0},
      {"query keeps failing", std::nullopt, 4000, false, 4000},
      {"a window again", kBrowser, 1000, true, 0},
  };
  for (const auto& s : steps) {
    rig.clock.advance(s.wait_ms);
    rig.activity.window = s.window;
    const std::uint64_t before = rig.switch_count();
    rig.tick();
    EXPECT_EQ(rig.switch_count() - before, s.changed ? 1u : 0u) << s.name;
    EXPECT_EQ(read_activity_snapshot().dwell_ms, s.dwell_ms) << s.name;
  }
  EXPECT_EQ(rig.state.switch_times.size(), 5u);
}

// With no window ever seen, failing queries are no switch, and the dwell grows from the state's
// creation, 5,000 ms per step.
TEST(SampleTick, FailingQueriesFromTheStartAreNoWindowSinceCreation) {
  Rig rig;
  const std::uint64_t before = rig.switch_count();
  for (int i = 1; i <= 3; ++i) {
    rig.clock.advance(5000);
    rig.tick();
    EXPECT_EQ(read_activity_snapshot().dwell_ms, 5000u * i);
  }
  EXPECT_EQ(rig.switch_count(), before);
  EXPECT_TRUE(rig.state.switch_times.empty());
}

// Idle is the tick count minus the last input, so 500,000 - 380,000 = 120,000. A last input later
// than the tick count, as after the 32-bit count wraps, gives 0, and so does a failing query. The
// value is also kept as prev_idle_ms.
TEST(SampleTick, IdleTimeFromTheTickCounts) {
  const struct {
    const char* name;
    std::uint32_t ticks;
    std::optional<std::uint32_t> last_input;
    std::uint64_t idle_ms;
  } cases[] = {
      {"plain", 500'000, 380'000, 120'000},
      {"input at this very tick", 500'000, 500'000, 0},
      {"tick count wrapped past the last input", 1'000, 4'294'960'000u, 0},
      {"last-input query fails", 500'000, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.activity.ticks = c.ticks;
    rig.activity.last_input = c.last_input;
    rig.tick();
    EXPECT_EQ(read_activity_snapshot().idle_ms, c.idle_ms) << c.name;
    EXPECT_EQ(rig.state.prev_idle_ms, c.idle_ms) << c.name;
  }
}

// Returning to idle 0 after a pause above 120,000 ms and below 900,000 ms opens the window for
// 1,800,000 ms from the return tick, here at 10,000.
TEST(SampleTick, OnlyTheReturnFromAShortPauseOpensTheAfterBreakWindow) {
  const struct {
    std::uint32_t pause_ms;
    bool opens;
  } cases[] = {{120'000, false}, {120'001, true}, {899'999, true}, {900'000, false}};
  for (const auto& c : cases) {
    Rig rig;
    rig.clock.advance(10'000);
    rig.idle(c.pause_ms);
    rig.tick();
    rig.idle(0);
    rig.tick();
    if (c.opens) {
      EXPECT_EQ(rig.state.after_break_until, std::optional<std::uint64_t>(10'000 + 1'800'000)) << c.pause_ms;
    } else {
      EXPECT_EQ(rig.state.after_break_until, std::nullopt) << c.pause_ms;
    }
  }
}

// Opens the after-break window at tick time 0 of `rig`.
void open_after_break(Rig& rig) {
  // A 300,000 ms pause lies between the thresholds, so the return opens the window until
  // 1,800,000.
  rig.idle(300'000);
  rig.tick();
  rig.idle(0);
  rig.tick();
  ASSERT_TRUE(rig.state.after_break_until.has_value());
}

TEST(SampleTick, BlockCountsOnlyInsideTheAfterBreakWindow) {
  Rig outside;
  // Outside the window, a 450,000 ms idle gives no block.
  outside.idle(450'000);
  EXPECT_EQ(outside.tick().exec_paralysis_index, 0.0);

  Rig rig;
  open_after_break(rig);
  rig.idle(120'000);
  EXPECT_EQ(rig.tick().exec_paralysis_index, 0.0);
  rig.idle(120'001);
  EXPECT_GT(rig.tick().exec_paralysis_index, 0.0);

  // The window ends just before its end time: at 1,799,999 ms the block still counts, and at
  // 1,800,000 ms it does not.
  rig.clock.advance(1'800'000 - 1);
  EXPECT_GT(rig.tick().exec_paralysis_index, 0.0) << "last millisecond of the window";
  rig.clock.advance(1);
  EXPECT_EQ(rig.tick().exec_paralysis_index, 0.0) << "the window has ended";
  EXPECT_TRUE(rig.state.after_break_until.has_value()) << "an ended window stays recorded";
}

TEST(SampleTick, AwayClosesTheWindowAndANewReturnRestartsIt) {
  Rig rig;
  open_after_break(rig);
  rig.idle(899'999);
  const Indices almost = rig.tick();
  EXPECT_FALSE(almost.away);
  EXPECT_GT(almost.exec_paralysis_index, 0.0);

  // Idle of 900,000 ms is away, which zeroes three indices and clears the window; 899,999 ms was
  // not.
  rig.idle(900'000);
  const Indices away = rig.tick();
  EXPECT_TRUE(away.away);
  EXPECT_EQ(away.stress_index, 0.0);
  EXPECT_EQ(away.exec_paralysis_index, 0.0);
  EXPECT_EQ(away.dopamine_foraging_index, 0.0);
  EXPECT_EQ(rig.state.after_break_until, std::nullopt);

  // Back from a second short pause later on: 30 minutes from that tick.
  rig.idle(200'000);
  rig.tick();
  // The return tick at 60,000 sets the end to 60,000 + 1,800,000.
  rig.clock.advance(60'000);
  rig.idle(0);
  rig.tick();
  EXPECT_EQ(rig.state.after_break_until, std::optional<std::uint64_t>(60'000 + 1'800'000));
}

TEST(SampleTick, SwitchesCountForExactlyOneHour) {
  Rig rig;
  rig.activity.window = kEditor;
  rig.tick();
  rig.clock.advance(1000);
  rig.activity.window = kBrowser;
  rig.tick();
  ASSERT_EQ(rig.state.switch_times.size(), 2u);

  // At 3,600,000 the first switch is exactly one hour old and kept; one millisecond later it is
  // dropped.
  rig.clock.advance(3'600'000 - 1000);
  rig.tick();
  EXPECT_EQ(rig.state.switch_times.size(), 2u) << "a switch exactly an hour old still counts";
  rig.clock.advance(1);
  rig.tick();
  EXPECT_EQ(rig.state.switch_times.size(), 1u) << "an hour and a millisecond is too old";
  rig.clock.advance(1000);
  // At 3,601,001 both switches have expired. The dwell since the browser appeared at 1,000 is
  // 3,600,001 ms.
  const Indices got = rig.tick();
  EXPECT_TRUE(rig.state.switch_times.empty());
  EXPECT_EQ(got, compute_indices(3'600'001, 0, 0, rig.env));
}

}  // namespace
}  // namespace pemo
