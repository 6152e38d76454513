#pragma once
// A window that retitles itself many times a second (as terminals, browsers
// and progress bars do), held against an activity source and the sampler: a
// retitle is no change of window, on every desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "monitor/activity_snapshot.hpp"
#include "monitor/sampler.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/system/doubles/map_environment.hpp"
#include "support/activity_waits.hpp"

namespace pemo::testing {

// Every title of the retitling windows starts with this, then a counter.
inline const std::string kRetitlePrefix = "pemo-retitle-";

// The argv of a GTK 3 window (on the backend GDK_BACKEND names: "x11",
// "wayland") titled kRetitlePrefix and "0" until it first has the focus, then
// retitled with the next number every 20 ms. Debian's own python3, whose
// module python3-gi is (not another one first on PATH).
inline std::vector<std::string> self_retitling_gtk_window(const std::string& gdk_backend) {
  return {"env", "GDK_BACKEND=" + gdk_backend, "/usr/bin/python3", "-c",
          "import gi\n"
          "gi.require_version('Gtk', '3.0')\n"
          "from gi.repository import Gtk, GLib\n"
          "prefix = '" +
              kRetitlePrefix +
              "'\n"
              "w = Gtk.Window(title=prefix + '0')\n"
              "n = [0]\n"
              "started = []\n"
              "def step():\n"
              "    n[0] += 1\n"
              "    w.set_title(prefix + str(n[0]))\n"
              "    return True\n"
              "def start(*_):\n"
              "    if w.is_active() and not started:\n"
              "        started.append(GLib.timeout_add(20, step))\n"
              "w.connect('notify::is-active', start)\n"
              "w.connect('destroy', Gtk.main_quit)\n"
              "w.show_all()\n"
              "Gtk.main()\n"};
}

// Waits until `source` reports one of the retitling windows, with its pid,
// at a place it keeps for half a second. `last`: what the source said last.
inline bool retitling_window_in_front(ActivitySource& source, std::string& last) {
  return settled_window(
      source, [](const ForegroundWindow& w) { return w.pid != 0 && w.title.rfind(kRetitlePrefix, 0) == 0; },
      std::chrono::milliseconds(500), &last);
}

struct RetitleFigures {
  int answers = 0;               // successful foreground queries
  int failures = 0;              // failed ones
  int pid_zero = 0;              // answers without a pid
  int false_changes = 0;         // answers whose window (process, id, place) differs from the answer before
  int titles = 0;                // distinct titles seen
  std::uint64_t switches = 0;    // the sampler's foreground changes over the run, its first sight included
  std::uint64_t dwell_ms = 0;    // the sampler's dwell after its last tick
  std::uint64_t covered_ms = 0;  // the (fake) time from the sampler's first tick to its last
};

inline void PrintTo(const RetitleFigures& f, std::ostream* os) {
  *os << f.answers << " answers, " << f.failures << " failures, " << f.pid_zero << " with pid 0, "
      << f.false_changes << " false changes, " << f.titles << " titles; sampler: " << f.switches
      << " switches, dwell " << f.dwell_ms << " ms of " << f.covered_ms << " ms";
}

// How long a run lasts: 5 s, or PEMO_RETITLE_SECONDS (to measure longer).
inline std::chrono::milliseconds retitle_span() {
  const char* text = std::getenv("PEMO_RETITLE_SECONDS");
  const int seconds = text != nullptr ? std::atoi(text) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 5);
}

// Asks `source` for the foreground window every 20 ms (real time) for `span`,
// and every fifth time runs a sampler tick on a fake clock 100 ms later than
// the one before.
inline RetitleFigures retitle_run(ActivitySource& source, std::chrono::milliseconds span) {
  FakeClock clock;
  MapEnvironment env;
  SamplerState state(clock.monotonic_ms());
  const SamplerContext ctx{source, clock, env};
  RetitleFigures out;
  std::optional<std::uint64_t> previous;
  std::set<std::string> titles;
  int ticks = 0;
  const auto end = std::chrono::steady_clock::now() + span;
  for (int probe = 0; std::chrono::steady_clock::now() < end; ++probe) {
    const auto got = source.foreground_window();
    if (got.ok()) {
      ++out.answers;
      if (got->pid == 0) ++out.pid_zero;
      titles.insert(got->title);
      const std::uint64_t hash = window_hash(*got);
      if (previous && *previous != hash) ++out.false_changes;
      previous = hash;
    } else {
      ++out.failures;
    }
    if (probe % 5 == 0) {
      if (ticks++ > 0) clock.advance(100);
      sample_tick(state, ctx);
      out.dwell_ms = read_activity_snapshot().dwell_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  out.titles = static_cast<int>(titles.size());
  out.switches = state.switch_times.size();
  out.covered_ms = ticks > 0 ? static_cast<std::uint64_t>(ticks - 1) * 100 : 0;
  std::cout << "retitle run: ";
  PrintTo(out, &std::cout);
  std::cout << "\n";
  return out;
}

// What every desktop must give: each answer names the window with its pid,
// never a different one; the sampler sees one window (its first sight is the
// one switch) and its dwell covers the whole run. `follows_titles`: the source
// reports the new titles (then the run must have seen several, or it proved
// nothing).
inline void expect_retitles_are_no_change(const RetitleFigures& f, bool follows_titles) {
  EXPECT_GT(f.answers, 0);
  EXPECT_EQ(f.failures, 0);
  EXPECT_EQ(f.pid_zero, 0);
  EXPECT_EQ(f.false_changes, 0);
  EXPECT_EQ(f.switches, 1u);
  EXPECT_EQ(f.dwell_ms, f.covered_ms);
  if (follows_titles) {
    EXPECT_GT(f.titles, 10) << "the window hardly retitled itself";
  }
}

}  // namespace pemo::testing
