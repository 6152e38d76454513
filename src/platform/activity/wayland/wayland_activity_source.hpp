#pragma once
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/activity/activity_source.hpp"

namespace pemo {

// Activity source of a Wayland session, from the compositor's own protocols:
// - the foreground window: the activated toplevel of
//   `zwlr_foreign_toplevel_manager_v1` (wlroots compositors: sway, ...), with
//   its title and app_id; sway's IPC adds the pid and geometry (one request
//   per query), tied to the toplevel by sway's container id, not the title;
//   without sway they are 0, and a toplevel keeps its last ones while a read
//   cannot tell;
// - the last input: `ext_idle_notifier_v1`, else `org_kde_kwin_idle`. Both
//   send events, not figures: an "idled" after `idle_timeout_ms` without input
//   and a "resumed" at the next input. Between "resumed" and "idled" the last
//   input is taken as now; after "idled" it is the idled instant minus the
//   timeout. So the idle time reads 0 for up to `idle_timeout_ms` after the
//   last input and is exact (to the compositor's timer) from then on.
//
// One thread per source owns the Wayland connection and blocks in poll() on
// its socket and a stop event: it wakes only when the compositor sends
// something (no timer of its own). Queries read what it last recorded (one
// mutex); the connection is opened on first use and opened again by the next
// query after it was lost. Queries may come from any one thread at a time
// (see ActivitySource); the tick count is CLOCK_MONOTONIC.
class WaylandActivitySource final : public ActivitySource {
 public:
  struct Options {
    std::string display;                    // empty: $WAYLAND_DISPLAY
    std::uint32_t idle_timeout_ms = 5'000;  // the precision of the idle time
    bool windows = true;                    // ask for the toplevel list
    bool idle = true;                       // ask for idle notifications
    std::string sway_socket;                // sway's IPC socket ($SWAYSOCK); empty: none
  };
  WaylandActivitySource();
  explicit WaylandActivitySource(Options options);
  ~WaylandActivitySource() override;
  WaylandActivitySource(const WaylandActivitySource&) = delete;
  WaylandActivitySource& operator=(const WaylandActivitySource&) = delete;

  Result<ForegroundWindow> foreground_window() override;
  std::uint32_t tick_count_ms() override;
  Result<std::uint32_t> last_input_tick_ms() override;

  struct Connection;  // the worker's state, defined in the .cpp

 private:
  // Starts the worker when none runs; waits (bounded) for its first round trips.
  Result<Connection*> connection();

  Options options_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace pemo
