/*
 * Tests hide_main_on_close. Closing the main window hides it when the tray shows icons and
 * minimises it otherwise. The close is cancelled either way, and no exit code is set.
 */
#include "shell/app.hpp"

#include <gtest/gtest.h>

#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"

namespace pemo {
namespace {

TEST(HideMainOnClose, HidesBehindAShownIconMinimisesWithoutAndAlwaysCancelsTheClose) {
  struct Case {
    bool icons_shown;
    bool fail;
    const char* call;
  } cases[] = {
      {true, false, "hide"}, {true, true, "hide"}, {false, false, "iconify"}, {false, true, "iconify"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "icons shown " << c.icons_shown << ", failing " << c.fail);
    testing::RecordingDesktop desktop;
    desktop.fail_window_ops = c.fail;
    testing::FakeTray tray;
    tray.shows_icons = c.icons_shown;
    // The close is cancelled even when the desktop's window operation fails.
    EXPECT_TRUE(hide_main_on_close(desktop, tray));
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{c.call});
    EXPECT_FALSE(desktop.exit_code().has_value());
  }
}

TEST(HideMainOnClose, FollowsTheTrayFromOneCloseToTheNext) {
  testing::RecordingDesktop desktop;
  testing::FakeTray tray;
  tray.shows_icons = false;
  // The tray is asked again at each close, not once at the start.
  hide_main_on_close(desktop, tray);
  tray.shows_icons = true;
  hide_main_on_close(desktop, tray);
  tray.shows_icons = false;
  hide_main_on_close(desktop, tray);
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"iconify", "hide", "iconify"}));
}

}  // namespace
}  // namespace pemo
