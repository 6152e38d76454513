#pragma once
#include <memory>
#include <string>

#include "platform/activity/activity_source.hpp"

namespace pemo {

// Activity source of an X11 desktop (XWayland included): the EWMH active
// window (`_NET_ACTIVE_WINDOW`; its pid from `_NET_WM_PID`, else from the
// X-Resource extension for a local client; /proc/PID/exe, empty when unknown
// or unreadable; geometry in root coordinates) and the idle time of the
// MIT-SCREEN-SAVER extension. Under XWayland, no active window means a native
// Wayland window may have the focus: the query fails as unknown.
//
// One connection to the display is opened on first use and reused. It speaks
// XCB: every X error comes back as the value of its own request, so no
// process-wide Xlib error or I/O error handler is installed or replaced (GTK
// owns those in this process) and a lost display never ends the process. A
// query that meets a lost connection fails; the next query opens a new one.
// One caller at a time (see ActivitySource); the tick count is CLOCK_MONOTONIC.
class X11ActivitySource final : public ActivitySource {
 public:
  // `display`: the display name to open; empty means $DISPLAY as it is at each
  // (re)opening.
  explicit X11ActivitySource(std::string display = "");
  ~X11ActivitySource() override;
  X11ActivitySource(const X11ActivitySource&) = delete;
  X11ActivitySource& operator=(const X11ActivitySource&) = delete;

  Result<ForegroundWindow> foreground_window() override;
  std::uint32_t tick_count_ms() override;
  Result<std::uint32_t> last_input_tick_ms() override;

  struct Connection;  // defined in the .cpp

 private:
  Result<Connection*> connection();

  std::string display_;
  std::unique_ptr<Connection> conn_;
};

}  // namespace pemo
