#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"
#include "platform/core/serial_queue.hpp"

namespace pemo {

// Brings this process's own window to the front through the desktop's own
// channel (GNOME: Pemo's shell extension; KDE: a KWin script; sway: its IPC),
// for a request that carries no activation token (a timer's, not the
// user's). Only windows whose process is this one are ever touched. Owned by
// start-up, which keeps it alive longer than every caller.
class WindowActivation {
 public:
  virtual ~WindowActivation() = default;
  // Asks the desktop to restore, raise and focus this process's window.
  // Returns at once; the request runs on a thread of the activation's own
  // (a window shown a moment ago may reach the desktop a little later: it is
  // waited for, within a few seconds). Any thread.
  virtual void activate_own_window() = 0;
};

// What each desktop's activation shares: one attempt is a blocking request
// that answers whether the desktop had a window of this process (true), had
// none yet (false: tried again every `pause_ms` of `clock` until `limit_ms`
// have passed), or could not be asked (an error). A failure, or no window
// in time, writes one line on `diagnostics`. Attempts run one at a time on a
// queue of their own; the object waits for the requests already made when it
// goes. `clock` and `diagnostics` outlive it.
class RetriedWindowActivation final : public WindowActivation {
 public:
  using Attempt = std::function<Result<bool>()>;
  struct Timing {
    std::int64_t pause_ms;
    std::int64_t limit_ms;
  };
  RetriedWindowActivation(Attempt attempt, Clock& clock, std::ostream& diagnostics, Timing timing);
  RetriedWindowActivation(Attempt attempt, Clock& clock, std::ostream& diagnostics)
      : RetriedWindowActivation(std::move(attempt), clock, diagnostics, Timing{100, 3000}) {}
  ~RetriedWindowActivation() override;
  void activate_own_window() override;

 private:
  void run_once();
  Attempt attempt_;
  Clock& clock_;
  std::ostream& diagnostics_;
  Timing timing_;
  std::unique_ptr<SerialQueue> queue_;
};

}  // namespace pemo
