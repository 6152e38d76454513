#include "shell/app.hpp"

#include <gtest/gtest.h>

#include "platform/testing/recording_desktop.hpp"

namespace pemo {
namespace {

TEST(HideMainOnClose, HidesAndCancelsTheCloseEvenWhenHidingFails) {
  for (bool fail : {false, true}) {
    testing::RecordingDesktop desktop;
    desktop.fail_window_ops = fail;
    EXPECT_TRUE(hide_main_on_close(desktop));
    EXPECT_EQ(desktop.calls(), std::vector<std::string>{"hide"});
    EXPECT_FALSE(desktop.exit_code().has_value());
  }
}

}  // namespace
}  // namespace pemo
