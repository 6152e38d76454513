#pragma once
#include <gio/gio.h>

#include <memory>

#include "platform/activity/activity_source.hpp"

namespace pemo {

// The focused window as Pemo's GNOME Shell extension reports it: an
// a{sv} with "id", "title", "wm_class", "pid", "x", "y", "width", "height"
// and "xwayland"; an empty dictionary when no window has the focus. Pure;
// any thread. The process path is left empty (the caller looks it up).
Result<ForegroundWindow> window_from_extension_report(GVariant* report);

// Asks Pemo's GNOME Shell extension to restore, raise and focus the windows
// of this process (the extension finds them by the pid the bus knows for
// this connection): true once one was, false when the shell has none of
// this process (yet), an error when the extension cannot be asked (not
// enabled, or an older copy until the next login). Blocking, at most 2 s;
// any thread.
Result<bool> activate_in_gnome_shell();

// Activity source of a GNOME Wayland session. GNOME names the focused window
// only to its own extensions: Pemo's extension (gnome-extension/) exports
// `com.belnox.pemo.Foreground` at /com/belnox/pemo/Foreground on the shell's
// own session-bus connection and signals every focus change and every move
// or resize of the focused window. This source keeps the last report; it
// hears only the unique name that owns `org.gnome.Shell` (followed through
// NameOwnerChanged): a signal from any other connection is dropped. The last
// input comes from `idle` (Mutter's idle monitor).
//
// One thread of its own runs the D-Bus side: it sleeps in its GLib main
// context and wakes only for the shell's signals. It starts on the first
// query, asks the extension once for the current window (bounded wait) and
// from then on only listens; without a session bus it ends, and the next
// query starts it again. One caller at a time (see ActivitySource).
class GnomeActivitySource final : public ActivitySource {
 public:
  explicit GnomeActivitySource(std::unique_ptr<ActivitySource> idle);
  ~GnomeActivitySource() override;
  GnomeActivitySource(const GnomeActivitySource&) = delete;
  GnomeActivitySource& operator=(const GnomeActivitySource&) = delete;

  Result<ForegroundWindow> foreground_window() override;
  std::uint32_t tick_count_ms() override;
  Result<std::uint32_t> last_input_tick_ms() override;

  struct Listener;  // the D-Bus side, defined in the .cpp

 private:
  std::unique_ptr<ActivitySource> idle_;
  std::unique_ptr<Listener> listener_;
};

}  // namespace pemo
