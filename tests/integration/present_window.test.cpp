// The window shell brings its window back with the focus on X11 under a
// real window manager (openbox): `_NET_ACTIVE_WINDOW` with the server's time,
// read back from the window manager's `_NET_ACTIVE_WINDOW`.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "platform/activity/doubles/x11_desktop.hpp"
#include "platform/activity/x11/x11_activity_source.hpp"
#include "support/child_process.hpp"
#include "support/present_scenario.hpp"

namespace pemo {
namespace {

// Openbox focuses no window mapped without user input: a pager asks, as the
// user's click on a task bar would.
bool activate_as_pager(pid_t pid) {
  const std::string command =
      "xdotool search --onlyvisible --pid " + std::to_string(pid) + " windowactivate >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

TEST(PresentedWindowOnX11, ComesBackWithTheFocusWithoutAToken) {
  testing::X11Desktop x;
  ASSERT_TRUE(x.open());
  testing::Child openbox({"openbox", "--sm-disable"});
  if (!openbox.running()) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(testing::pumped_until([&] { return x.has_window_manager(); })) << "openbox did not start";
  X11ActivitySource focus;
  std::unique_ptr<testing::Child> other;
  testing::PresentDesktop desktop{
      focus,
      [&] {
        other = std::make_unique<testing::Child>(std::vector<std::string>{
            "/usr/bin/python3", "-c",
            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
            "w = Gtk.Window(title='pemo-other'); w.show_all(); Gtk.main()"});
        return other->running() && testing::pumped_until([&] { return activate_as_pager(other->pid()); });
      },
      [](GtkDesktop& d) { ASSERT_TRUE(d.iconify_main_window().ok()); },
      {},
      [] { activate_as_pager(::getpid()); }};
  testing::expect_present_brings_the_window_back(desktop, "pemo-present");
}

}  // namespace
}  // namespace pemo
