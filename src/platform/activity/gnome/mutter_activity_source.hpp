#pragma once
#include <gio/gio.h>

#include "platform/activity/activity_source.hpp"

namespace pemo {

// Activity source of a GNOME Wayland session. The idle time is Mutter's
// (`org.gnome.Mutter.IdleMonitor` `GetIdletime` on the session bus, one call of
// at most a second per query, to the millisecond). GNOME tells no program
// other than its own extensions which window has the focus, so the
// foreground-window query always fails.
// One caller at a time (see ActivitySource); the bus connection is GIO's
// shared session connection, taken on first use. Tick count: CLOCK_MONOTONIC.
class MutterActivitySource final : public ActivitySource {
 public:
  MutterActivitySource() = default;
  ~MutterActivitySource() override;
  MutterActivitySource(const MutterActivitySource&) = delete;
  MutterActivitySource& operator=(const MutterActivitySource&) = delete;

  Result<ForegroundWindow> foreground_window() override;
  std::uint32_t tick_count_ms() override;
  Result<std::uint32_t> last_input_tick_ms() override;

 private:
  GDBusConnection* bus_ = nullptr;  // owned reference
};

}  // namespace pemo
