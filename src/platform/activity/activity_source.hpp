#pragma once
#include <cstdint>
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// The window in the foreground, as the desktop reports it.
struct ForegroundWindow {
  std::string process_path;  // executable of the owning process; empty when unknown or unreadable
  std::string window_id;     // text that identifies the window (stable while it lives)
  // Position and size in root (screen) coordinates, in pixels.
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::string title;      // UTF-8; may be empty
  std::string app_name;   // application class; may be empty
  std::uint32_t pid = 0;  // 0 when unknown
};

// What the desktop says about the user's activity: the foreground window and
// the time of the last keyboard or mouse input.
// One caller at a time (the sampler calls it under its lock, from the local
// queue or a runtime worker); calls block for a few round trips to the
// display server. Owned by start-up (or a test), which keeps it alive longer
// than every sampler tick.
class ActivitySource {
 public:
  virtual ~ActivitySource() = default;
  // The foreground window; an error when there is none, when the desktop
  // cannot say which window it is or when the display cannot be asked. An
  // unknown process is no error: its path is empty.
  virtual Result<ForegroundWindow> foreground_window() = 0;
  // The system tick count: milliseconds of a monotonic clock, wrapping at 2^32.
  virtual std::uint32_t tick_count_ms() = 0;
  // The tick count (same clock as tick_count_ms) of the last keyboard or mouse
  // input; an error when the display cannot tell.
  virtual Result<std::uint32_t> last_input_tick_ms() = 0;
};

}  // namespace pemo
