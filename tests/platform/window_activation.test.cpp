/*
 * Tests window activation. RetriedWindowActivation asks a probe whether the desktop shows the
 * window, sleeping 100 on the clock between tries for up to 31 attempts. It stops at the first
 * error and prints one line when it gives up or fails. make_window_activation builds a channel
 * only for the sessions that need one.
 */
#include "platform/activity/window_activation.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/activity/session_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/system/doubles/map_environment.hpp"

namespace pemo {
namespace {

// A desktop that shows the window only after a while (it was shown a moment
// ago), or cannot be asked.
TEST(RetriedWindowActivation, AsksAgainUntilTheDesktopHasTheWindowWithinItsLimit) {
  struct Case {
    const char* what;
    std::vector<Result<bool>> answers;  // the last one repeats
    std::size_t attempts;
    std::vector<std::int64_t> sleeps;
    std::string said;
  };
  // The line printed when every attempt found the window missing.
  const std::string none = "pemo: finestra non portata in primo piano: il desktop non la mostra\n";
  const Case cases[] = {
      {"the window is there", {true}, 1, {}, ""},
      {"there at the third attempt", {false, false, true}, 3, {100, 100}, ""},
      {"cannot be asked: no second attempt",
       {Result<bool>::error("KWin is not on the session bus")},
       1,
       {},
       "pemo: finestra non portata in primo piano: KWin is not on the session bus\n"},
      {"never there: given up at the limit", {false}, 31, std::vector<std::int64_t>(30, 100), none},
  };
  for (const auto& c : cases) {
    testing::FakeClock clock;
    std::ostringstream said;
    std::size_t attempts = 0;
    // The probe counts its calls and answers from the case's list.
    auto activation = std::make_unique<RetriedWindowActivation>(
        [&]() -> Result<bool> {
          // Clamping the index repeats the last answer, so a single false answers every attempt up
          // to the limit.
          const auto& answer = c.answers[std::min(attempts, c.answers.size() - 1)];
          ++attempts;
          return answer;
        },
        clock, said);
    activation->activate_own_window();
    activation.reset();  // waits for the request
    EXPECT_EQ(attempts, c.attempts) << c.what;
    // Sleeps fall only between attempts: 31 attempts give 30 sleeps, none after the last.
    EXPECT_EQ(clock.sleeps(), c.sleeps) << c.what;
    EXPECT_EQ(said.str(), c.said) << c.what;
  }
}

TEST(WindowActivation, EachSessionHasItsChannelAndX11NoneOfItsOwn) {
  testing::FakeClock clock;
  std::ostringstream said;
  const struct {
    std::map<std::string, std::string> env;
    bool channel;
  } cases[] = {
      {{{"DISPLAY", ":0"}}, false},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "KDE"}}, true},
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"SWAYSOCK", "/run/user/1000/sway-ipc.sock"}}, true},
      // Another wlroots compositor: GTK asks as usual.
      {{{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "Hyprland"}}, false},
  };
  // Plain X11 and the Hyprland session get no channel. GNOME and KDE are recognised by
  // XDG_CURRENT_DESKTOP, and sway by SWAYSOCK alone.
  for (const auto& c : cases) {
    testing::MapEnvironment env(c.env);
    EXPECT_EQ(make_window_activation(env, clock, said) != nullptr, c.channel)
        << (c.env.count("XDG_CURRENT_DESKTOP") ? c.env.at("XDG_CURRENT_DESKTOP") : "");
  }
}

}  // namespace
}  // namespace pemo
