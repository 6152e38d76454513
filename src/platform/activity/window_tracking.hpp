#pragma once
#include <ostream>

namespace pemo {

// What the desktop needs before the activity source can name the foreground
// window (on GNOME: Pemo's shell extension, installed and enabled). Start-up
// calls `prepare` once the user has consented to monitoring, from the thread
// that starts the monitor; it blocks for file and settings writes and a bus
// call or two. It writes at most a few diagnostic lines ("pemo: ...") to
// `diagnostics` and never fails otherwise. Owned by start-up.
class WindowTrackingSetup {
 public:
  virtual ~WindowTrackingSetup() = default;
  virtual void prepare(std::ostream& diagnostics) = 0;
};

// Desktops that need nothing.
class NoWindowTrackingSetup final : public WindowTrackingSetup {
 public:
  void prepare(std::ostream&) override {}
};

}  // namespace pemo
