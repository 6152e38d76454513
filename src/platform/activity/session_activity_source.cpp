#include "platform/activity/session_activity_source.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "platform/activity/gnome/gnome_activity_source.hpp"
#include "platform/activity/gnome/gnome_extension.hpp"
#include "platform/activity/gnome/mutter_activity_source.hpp"
#include "platform/activity/kde/kwin_activity_source.hpp"
#include "platform/activity/wayland/sway_tree.hpp"
#include "platform/activity/wayland/wayland_activity_source.hpp"
#include "platform/activity/x11/x11_activity_source.hpp"

namespace pemo {
namespace {

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

// XDG_CURRENT_DESKTOP is a colon-separated list ("ubuntu:GNOME").
bool desktop_is(const std::string& desktops, std::string_view name) {
  std::string_view rest = desktops;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    if (rest.substr(0, colon) == name) return true;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace

SessionKind session_kind(const Environment& env) {
  const std::string type = lower(env.get("XDG_SESSION_TYPE").value_or(""));
  const std::string wayland_display = env.get("WAYLAND_DISPLAY").value_or("");
  // A session manager may leave the type unset (a compositor started by hand):
  // the Wayland display says it. Without one (a program started with only
  // an X display, as under xvfb-run) there is no Wayland to ask.
  const bool wayland = type != "x11" && !wayland_display.empty();
  if (!wayland) return SessionKind::x11;
  const std::string desktops = lower(env.get("XDG_CURRENT_DESKTOP").value_or(""));
  if (desktop_is(desktops, "gnome")) return SessionKind::gnome;
  if (desktop_is(desktops, "kde")) return SessionKind::kde;
  return SessionKind::wayland;
}

std::unique_ptr<ActivitySource> make_session_activity_source(const Environment& env) {
  switch (session_kind(env)) {
    case SessionKind::x11:
      return std::make_unique<X11ActivitySource>();
    case SessionKind::gnome:
      return std::make_unique<GnomeActivitySource>(std::make_unique<MutterActivitySource>());
    case SessionKind::kde: {
      WaylandActivitySource::Options idle;
      idle.windows = false;
      return std::make_unique<KWinActivitySource>(std::make_unique<WaylandActivitySource>(idle));
    }
    case SessionKind::wayland: {
      WaylandActivitySource::Options options;
      options.sway_socket = env.get("SWAYSOCK").value_or("");
      return std::make_unique<WaylandActivitySource>(options);
    }
  }
  return std::make_unique<X11ActivitySource>();
}

std::unique_ptr<WindowTrackingSetup> make_window_tracking_setup(const Environment& env) {
  if (session_kind(env) == SessionKind::gnome) return std::make_unique<GnomeExtensionSetup>(env);
  return std::make_unique<NoWindowTrackingSetup>();
}

std::unique_ptr<WindowActivation> make_window_activation(const Environment& env, Clock& clock,
                                                         std::ostream& diagnostics) {
  const auto pid = static_cast<std::uint32_t>(::getpid());
  switch (session_kind(env)) {
    case SessionKind::x11:
      return nullptr;
    case SessionKind::gnome:
      return std::make_unique<RetriedWindowActivation>([] { return activate_in_gnome_shell(); }, clock,
                                                       diagnostics);
    case SessionKind::kde:
      return std::make_unique<RetriedWindowActivation>([pid] { return activate_in_kwin(pid); }, clock,
                                                       diagnostics);
    case SessionKind::wayland: {
      const std::string sway = env.get("SWAYSOCK").value_or("");
      if (sway.empty()) return nullptr;
      return std::make_unique<RetriedWindowActivation>([sway, pid] { return sway_focus_process(sway, pid); },
                                                       clock, diagnostics);
    }
  }
  return nullptr;
}

}  // namespace pemo
