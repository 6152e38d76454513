#include "platform/activity/session_activity_source.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/system/doubles/map_environment.hpp"

namespace pemo {
namespace {

TEST(SessionKind, FollowsTheSessionTypeThenTheDesktop) {
  struct Case {
    std::map<std::string, std::string> env;
    SessionKind want;
  };
  const Case cases[] = {
      {{}, SessionKind::x11},
      {{{"DISPLAY", ":0"}}, SessionKind::x11},
      {{{"XDG_SESSION_TYPE", "x11"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, SessionKind::x11},
      // An X11 session with a nested Wayland compositor inside it stays X11.
      {{{"XDG_SESSION_TYPE", "x11"}, {"WAYLAND_DISPLAY", "wayland-1"}}, SessionKind::x11},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}},
       SessionKind::gnome},
      {{{"XDG_SESSION_TYPE", "wayland"},
        {"WAYLAND_DISPLAY", "wayland-0"},
        {"XDG_CURRENT_DESKTOP", "ubuntu:GNOME"}},
       SessionKind::gnome},
      {{{"XDG_SESSION_TYPE", "Wayland"}, {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       SessionKind::kde},
      {{{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "sway"}},
       SessionKind::wayland},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME-Flashback"}}, SessionKind::wayland},
      // A program of a Wayland session started under its own X server
      // (xvfb-run) has only the X display.
      {{{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "GNOME"}, {"DISPLAY", ":99"}},
       SessionKind::x11},
      // A compositor started by hand sets no session type.
      {{{"WAYLAND_DISPLAY", "wayland-1"}}, SessionKind::wayland},
      {{{"XDG_SESSION_TYPE", "tty"}, {"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "KDE"}},
       SessionKind::kde},
  };
  for (const auto& c : cases) {
    testing::MapEnvironment env(c.env);
    std::string text;
    for (const auto& [k, v] : c.env) text += k + "=" + v + " ";
    EXPECT_EQ(session_kind(env), c.want) << text;
  }
}

}  // namespace
}  // namespace pemo
