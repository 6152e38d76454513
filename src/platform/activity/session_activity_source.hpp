#pragma once
#include <memory>
#include <ostream>

#include "platform/activity/activity_source.hpp"
#include "platform/activity/window_activation.hpp"
#include "platform/activity/window_tracking.hpp"
#include "platform/system/environment.hpp"

namespace pemo {

// The kinds of desktop session whose activity Pemo can read.
enum class SessionKind {
  x11,      // an X11 session: EWMH and MIT-SCREEN-SAVER
  gnome,    // GNOME on Wayland: Pemo's shell extension and Mutter's idle monitor
  kde,      // KDE Plasma on Wayland: a KWin script's reports and idle notifications
  wayland,  // any other Wayland compositor: its toplevel list and idle notifications
};

// The session this process runs in, from XDG_SESSION_TYPE, WAYLAND_DISPLAY and
// XDG_CURRENT_DESKTOP: Wayland when a Wayland display is named and the
// session type is not x11. Any thread.
SessionKind session_kind(const Environment& env);

// The activity source for that session. Called once by start-up.
std::unique_ptr<ActivitySource> make_session_activity_source(const Environment& env);

// What that session needs before its source can name the foreground window
// (GNOME: Pemo's shell extension). Called once by start-up; `env` outlives it.
std::unique_ptr<WindowTrackingSetup> make_window_tracking_setup(const Environment& env);

// How that session brings this process's window to the front without an
// activation token (GNOME: Pemo's extension; KDE: a KWin script; sway: its
// IPC); none where the window shell asks by itself (X11: `_NET_ACTIVE_WINDOW`
// with the server's time) or the desktop has no such channel. Called once by
// start-up; `clock` and `diagnostics` outlive it.
std::unique_ptr<WindowActivation> make_window_activation(const Environment& env, Clock& clock,
                                                         std::ostream& diagnostics);

}  // namespace pemo
