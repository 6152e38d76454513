// The Wayland activity sources against real headless compositors, each
// started by tests/wayland-run (which names it in PEMO_TEST_COMPOSITOR); a
// test of another compositor skips.
#include "platform/activity/wayland/wayland_activity_source.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <wayland-client.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "monitor/sampler.hpp"
#include "platform/activity/gnome/mutter_activity_source.hpp"
#include "platform/activity/kde/kwin_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "support/activity_waits.hpp"
#include "support/child_process.hpp"
#include "support/kwin_fake_input.hpp"
#include "support/retitle_check.hpp"
#include "support/scripted_session.hpp"
#include "support/wayland_session.hpp"

namespace pemo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::idle_ms;
using testing::open_gtk_window;
using testing::run;

WaylandActivitySource::Options sway_options() {
  WaylandActivitySource::Options options;
  options.idle_timeout_ms = 300;
  options.sway_socket = testing::env_or_empty("SWAYSOCK");
  return options;
}

// A native window (foot) and an X11 one (xmessage through XWayland), each
// test with its own pair, floating at fixed places so that no other window
// moves them.
class SwaySession : public ::testing::Test {
 public:
  void SetUp() override {
    SKIP_UNLESS_UNDER("sway");
    static int pairs = 0;
    const std::string n = std::to_string(++pairs);
    native_app_ = "pemo-foot-" + n;
    native_ = "[app_id=\"" + native_app_ + "\"]";
    x11_title_ = "pemo-x11-" + n;
    x11_ = "[title=\"" + x11_title_ + "\"]";
    ASSERT_TRUE(run("swaymsg exec \"foot --app-id=" + native_app_ + "\"")) << "swaymsg failed";
    ASSERT_TRUE(run("swaymsg exec \"xmessage -title " + x11_title_ + " ciao\""));
    ASSERT_TRUE(eventually([&] {
      return run("swaymsg '" + native_ + " floating enable, resize set 400 300, move position 0 0'") &&
             run("swaymsg '" + x11_ + " floating enable, resize set 300 200, move position 500 100'");
    })) << "the two windows did not appear";
  }
  void TearDown() override {
    if (!native_.empty()) run("swaymsg '" + native_ + " kill'");
    if (!x11_.empty()) run("swaymsg '" + x11_ + " kill'");
  }

  // Focuses the window of `criteria` and waits until the source reports it,
  // placed for good (sway may still be resizing it as SetUp asked).
  bool focus(const std::string& criteria, const std::function<bool(const ForegroundWindow&)>& seen) {
    run("swaymsg '" + criteria + " focus'");
    return testing::settled_window(
        source, [&](const ForegroundWindow& w) { return w.pid != 0 && seen(w); }, 300ms);
  }
  bool focus_native() {
    return focus(native_, [&](const ForegroundWindow& w) { return w.app_name == native_app_; });
  }
  bool focus_x11() {
    return focus(x11_, [&](const ForegroundWindow& w) { return w.title == x11_title_; });
  }
  void move_x11(int x, int y) {
    run("swaymsg '" + x11_ + " move position " + std::to_string(x) + " " + std::to_string(y) + "'");
  }

  WaylandActivitySource source{sway_options()};

 private:
  std::string native_app_, native_, x11_title_, x11_;
};

TEST_F(SwaySession, ReportsNativeAndX11WindowsWithPidAndGeometry) {
  ASSERT_TRUE(focus_native()) << "the native window was never reported";
  auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::filesystem::path(got->process_path).filename(), "foot");
  EXPECT_GT(got->width, 0);
  EXPECT_GT(got->height, 0);
  const std::string native_id = got->window_id;

  ASSERT_TRUE(focus_x11()) << "the X11 window was never reported";
  got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(std::filesystem::path(got->process_path).filename(), "xmessage");
  EXPECT_NE(got->window_id, native_id);
}

TEST_F(SwaySession, ScriptedSessionGivesTheSharedFigures) {
  struct Desktop final : testing::ScriptedDesktop {
    SwaySession& s;
    explicit Desktop(SwaySession& session) : s(session) {}
    void focus_first() override { EXPECT_TRUE(s.focus_native()); }
    void focus_second() override { EXPECT_TRUE(s.focus_x11()); }
    void move_second() override {
      const auto before = s.source.foreground_window();
      s.move_x11(530, 120);
      EXPECT_TRUE(eventually([&] {
        const auto now = s.source.foreground_window();
        return before.ok() && now.ok() && now->x != before->x;
      })) << "the move was never reported";
    }
  } desktop(*this);
  EXPECT_EQ(testing::play_scripted_session(desktop, source), testing::expected_scripted_figures());
}

TEST(Sway, IdleTimeFollowsInput) {
  SKIP_UNLESS_UNDER("sway");
  WaylandActivitySource source(sway_options());
  testing::expect_idle_follows_input(
      source, [] { return run("wtype x"); }, 300);
}

TEST(KWin, ScriptReportsTheActiveWindow) {
  SKIP_UNLESS_UNDER("kwin");
  WaylandActivitySource::Options idle;
  idle.windows = false;
  KWinActivitySource source(std::make_unique<WaylandActivitySource>(idle));
  testing::FakeClock clock;
  ForegroundFingerprint fingerprint{0, clock.monotonic_ms()};
  std::string last;  // what the source said last, for the failure message
  auto shows = [&](const std::string& title) {
    return eventually([&] {
      const auto got = source.foreground_window();
      last = got.ok() ? "window \"" + got->title + "\"" : got.error();
      return got.ok() && got->title == title;
    });
  };

  ASSERT_TRUE(open_gtk_window("pemo-a"));
  ASSERT_TRUE(shows("pemo-a")) << "the first window was never reported; last: " << last;
  auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_NE(got->pid, 0u);
  EXPECT_NE(std::filesystem::path(got->process_path).filename().string().find("python3"), std::string::npos)
      << got->process_path;
  EXPECT_GT(got->width, 0);
  EXPECT_GT(got->height, 0);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed);
  EXPECT_FALSE(foreground_fingerprint(fingerprint, source, clock).changed);

  ASSERT_TRUE(open_gtk_window("pemo-b"));
  ASSERT_TRUE(shows("pemo-b")) << "the second window was never reported; last: " << last;
  got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "switched";

  ::kill(static_cast<pid_t>(got->pid), SIGTERM);
  ASSERT_TRUE(shows("pemo-a")) << "closing the second window did not bring back the first; last: " << last;
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "switched back";
}

TEST(KWin, IdleTimeFollowsInput) {
  SKIP_UNLESS_UNDER("kwin");
  WaylandActivitySource::Options options;
  options.idle_timeout_ms = 300;
  options.windows = false;
  WaylandActivitySource source(options);
  testing::expect_idle_follows_input(source, testing::kwin_pointer_motion, 300);
}

// One row per desktop: a window that retitles itself every 20 ms, in front,
// with the source that desktop is read through.
struct RetitleRow {
  std::string compositor;           // PEMO_TEST_COMPOSITOR of the row's session
  std::vector<std::string> window;  // argv; titles kRetitlePrefix and a number
  std::function<std::unique_ptr<ActivitySource>()> source;
  bool follows_titles = true;  // the source reports a window's new titles
  // Once the window shows: puts it where other windows do not move it.
  std::function<void()> place = [] {};
};

void PrintTo(const RetitleRow& row, std::ostream* os) { *os << row.compositor; }

std::vector<RetitleRow> retitle_rows() {
  return {
      // foot retitled through the terminal's title escape, as a shell prompt does.
      {"sway",
       {"foot", "--app-id=pemo-retitle", "sh", "-c",
        "i=0; while :; do i=$((i+1)); printf '\\033]2;" + testing::kRetitlePrefix +
            "%d\\007' $i; sleep 0.02; done"},
       [] { return std::make_unique<WaylandActivitySource>(sway_options()); },
       true,
       // Floating: the tiles of earlier tests' windows, closing, do not resize it.
       [] {
         eventually([] {
           return run(
               "swaymsg '[app_id=\"pemo-retitle\"] floating enable, resize set 400 300, move position 0 0'");
         });
       }},
      // KWin's script reports activations and moves, not captions.
      {"kwin", testing::self_retitling_gtk_window("wayland"),
       [] {
         WaylandActivitySource::Options idle;
         idle.windows = false;
         return std::make_unique<KWinActivitySource>(std::make_unique<WaylandActivitySource>(idle));
       },
       false},
  };
}

class RetitledWindow : public ::testing::TestWithParam<RetitleRow> {};

TEST_P(RetitledWindow, IsTheSameWindow) {
  const RetitleRow& row = GetParam();
  SKIP_UNLESS_UNDER(row.compositor);
  auto source = row.source();
  testing::Child window(row.window);
  ASSERT_TRUE(window.running());
  row.place();
  std::string last;
  ASSERT_TRUE(testing::retitling_window_in_front(*source, last))
      << "the window was never reported; last: " << last;
  testing::expect_retitles_are_no_change(testing::retitle_run(*source, testing::retitle_span()),
                                         row.follows_titles);
}

INSTANTIATE_TEST_SUITE_P(Desktops, RetitledWindow, ::testing::ValuesIn(retitle_rows()),
                         [](const auto& info) { return info.param.compositor; });

TEST(Mutter, IdleTimeFollowsInput) {
  SKIP_UNLESS_UNDER("mutter");
  MutterActivitySource source;
  testing::MutterRemoteInput input;
  // GetIdletime counts in milliseconds; the round trip adds a few.
  testing::expect_idle_follows_input(
      source, [&] { return input.move_pointer(); }, 100);
  EXPECT_FALSE(source.foreground_window().ok()) << "GNOME names no focused window";
}

}  // namespace
}  // namespace pemo
