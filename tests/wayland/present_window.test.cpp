// The window shell brings its window back with the focus in real headless
// compositors (tests/wayland-run), through the session's own channel as
// start-up picks it: Pemo's GNOME Shell extension, a KWin script, sway's IPC.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/activity/session_activity_source.hpp"
#include "platform/core/clock.hpp"
#include "platform/system/doubles/map_environment.hpp"
#include "support/child_process.hpp"
#include "support/present_scenario.hpp"
#include "support/wayland_session.hpp"

namespace pemo {
namespace {

using testing::env_or_empty;
using testing::run;

struct PresentRow {
  std::string compositor;       // PEMO_TEST_COMPOSITOR of the row's session
  std::string current_desktop;  // XDG_CURRENT_DESKTOP as that desktop's session sets it
  std::function<void(GtkDesktop&)> minimise;
  std::function<void()> nudge = {};
};

void PrintTo(const PresentRow& row, std::ostream* os) { *os << row.compositor; }

std::vector<PresentRow> present_rows() {
  const auto iconify = [](GtkDesktop& d) { ASSERT_TRUE(d.iconify_main_window().ok()); };
  return {
      // The shell starts in its overview, where no window takes the focus.
      {"gnome-shell", "GNOME", iconify, [] { testing::MutterRemoteInput().press_key(0xff1b /* Escape */); }},
      {"kwin", "KDE", iconify},
      // sway minimises nothing: its scratchpad is where a window goes out of sight.
      {"sway", "sway",
       [](GtkDesktop&) {
         ASSERT_TRUE(run("swaymsg '[pid=" + std::to_string(::getpid()) + "] move scratchpad'"));
       }},
  };
}

class PresentedWindow : public ::testing::TestWithParam<PresentRow> {};

TEST_P(PresentedWindow, ComesBackWithTheFocusWithoutAToken) {
  const PresentRow& row = GetParam();
  SKIP_UNLESS_UNDER(row.compositor);
  // The session as start-up reads it.
  testing::MapEnvironment env{{"WAYLAND_DISPLAY", env_or_empty("WAYLAND_DISPLAY")},
                              {"XDG_SESSION_TYPE", "wayland"},
                              {"XDG_CURRENT_DESKTOP", row.current_desktop},
                              {"SWAYSOCK", env_or_empty("SWAYSOCK")}};
  auto focus = make_session_activity_source(env);
  SystemClock clock;
  auto activation = make_window_activation(env, clock, std::cerr);
  ASSERT_NE(activation, nullptr) << "no channel for " << row.compositor;
  std::unique_ptr<testing::Child> other;
  testing::PresentDesktop desktop{
      *focus,
      [&] {
        other = std::make_unique<testing::Child>(std::vector<std::string>{
            "/usr/bin/python3", "-c",
            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
            "w = Gtk.Window(title='pemo-other'); w.show_all(); Gtk.main()"});
        return other->running();
      },
      row.minimise, [&] { activation->activate_own_window(); }, row.nudge};
  testing::expect_present_brings_the_window_back(desktop, "pemo-present");
}

INSTANTIATE_TEST_SUITE_P(Desktops, PresentedWindow, ::testing::ValuesIn(present_rows()),
                         [](const auto& info) {
                           return testing::compositor_test_name(info.param.compositor);
                         });

}  // namespace
}  // namespace pemo
