#pragma once
#include <memory>

#include "platform/activity/activity_source.hpp"

namespace pemo {

// Has KWin restore, raise and focus the normal windows of process `pid`,
// through a small script (`org.kde.kwin.Scripting`); when KWin has none yet
// (a window shown a moment ago), the script does it for the first one added.
// True once the script runs, an error when KWin cannot be asked. KWin 5
// and 6. Blocking, a few bus calls; any thread.
Result<bool> activate_in_kwin(std::uint32_t pid);

// Activity source of a KDE Plasma Wayland session. KWin gives other programs
// no foreground window over Wayland, but it runs scripts: a small one, loaded
// over D-Bus (`org.kde.kwin.Scripting`), reports the active window's caption,
// class, pid and frame geometry on every activation and every move or resize
// of that window to a D-Bus object this source exports on the session bus;
// only KWin's own connection is heard. KWin 5 (`workspace.activeClient`,
// `clientActivated`) and KWin 6 (`activeWindow`, `windowActivated`) are both
// served. The last input comes from `idle` (the Wayland idle notifications).
//
// One thread of its own runs the D-Bus object: it sleeps in its GLib main
// context and wakes only for KWin's reports. It starts on the first query
// (bounded wait for the script's first report) and unloads the script when
// the source goes. One caller at a time (see ActivitySource).
class KWinActivitySource final : public ActivitySource {
 public:
  explicit KWinActivitySource(std::unique_ptr<ActivitySource> idle);
  ~KWinActivitySource() override;
  KWinActivitySource(const KWinActivitySource&) = delete;
  KWinActivitySource& operator=(const KWinActivitySource&) = delete;

  Result<ForegroundWindow> foreground_window() override;
  std::uint32_t tick_count_ms() override;
  Result<std::uint32_t> last_input_tick_ms() override;

  struct Service;  // the D-Bus side, defined in the .cpp

 private:
  std::unique_ptr<ActivitySource> idle_;
  std::unique_ptr<Service> service_;
};

}  // namespace pemo
