// The real program on a real desktop, as a user runs it: signed in against
// the stand-in, its window shown. It must count every switch of the
// foreground window once, and read the idle time the desktop keeps. Each run
// is inside tests/wayland-run (GNOME Shell, KWin or sway); the program is
// $PEMO_FIGURES_PROGRAM, this build's or an installed one.
//
// The figures are read back through the page's own bridge (WebKit's
// inspector): with the tuning below, the indices the program computes give
// back the switch count and the idle time they are made of.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.hpp"
#include "support/kwin_fake_input.hpp"
#include "support/real_program.hpp"
#include "support/remote_page.hpp"
#include "support/standin_process.hpp"
#include "support/wayland_session.hpp"

namespace pemo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::extension_state;
using testing::first_line;
using testing::free_port;
using testing::keyring_unlocked;
using testing::program_path;
using testing::run;
using testing::RunningProgram;
using testing::shell_version;
using testing::signed_in;

// Tuning the program reads from its environment. A dwell reference of 1 ms
// makes the focus index 1 - p - idle / 1.2e6 once a window stayed 1 ms; a
// foraging reference of 10^12 ms makes the foraging index p (to 1e-6); and
// p = switches / (10 + switches).
constexpr double kSwitchHalf = 10;
const std::vector<std::string> kTuning = {"FOCUS_DWELL_REF_MS=1", "SWITCH_PRESSURE_HALF=10",
                                          "FORAGING_DWELL_REF_MS=1000000000000"};

struct Figures {
  double switches = 0;            // foreground changes of the last hour
  std::optional<double> idle_ms;  // none at the tick that saw a switch (dwell 0)
};

std::optional<Figures> figures_from(const nlohmann::json& indices) {
  if (!indices.is_object() || !indices["focus_index"].is_number() ||
      !indices["dopamine_foraging_index"].is_number() || indices.value("away", false)) {
    return std::nullopt;
  }
  const double p = indices["dopamine_foraging_index"];
  const double focus = indices["focus_index"];
  if (p < 0 || p >= 1) return std::nullopt;
  Figures f;
  f.switches = kSwitchHalf * p / (1 - p);
  if (focus > 0) f.idle_ms = (1 - p - focus) * 1.2e6;
  return f;
}

// The login before: the first session in which Pemo runs, with a shell of
// its own (tests/wayland-run starts the next).
TEST(GnomeShellLogin, TheProgramPutsInPlaceTheExtensionThisShellLoads) {
  SKIP_UNLESS_UNDER("gnome-shell-login");
  testing::first_login_puts_the_extension_in_place();
}

// What a test does on one desktop.
class Desktop {
 public:
  virtual ~Desktop() = default;
  virtual std::string name() = 0;
  // Once the program's window shows: the desktop's own windows in place.
  virtual void prepare() {}
  // The k-th switch of the foreground window (k from 1).
  virtual bool switch_window(int k) = 0;
  // Input now, as a user's (keyboard or pointer).
  virtual bool input() = 0;
  // Called while a switch is awaited; what may unstick the desktop.
  virtual void nudge() {}
  // The focused window as the desktop itself says, for failure messages.
  virtual std::string focused() { return "(not known)"; }
};

// sway: a native window (foot) and an X11 one (xmessage) floating at fixed
// places; the focus goes from one to the other.
class SwayDesktop final : public Desktop {
 public:
  ~SwayDesktop() override {
    run("swaymsg '" + native_ + " kill'");
    run("swaymsg '" + x11_ + " kill'");
  }
  std::string name() override { return first_line("sway --version"); }
  void prepare() override {
    ASSERT_TRUE(run("swaymsg exec \"foot --app-id=pemo-figures-native\""));
    ASSERT_TRUE(run("swaymsg exec \"xmessage -title pemo-figures-x11 ciao\""));
    ASSERT_TRUE(testing::eventually([&] {
      return run("swaymsg '" + native_ + " floating enable, resize set 400 300, move position 0 0'") &&
             run("swaymsg '" + x11_ + " floating enable, resize set 300 200, move position 500 100'");
    })) << "the two windows did not appear";
    ASSERT_TRUE(run("swaymsg '" + native_ + " focus'"));
  }
  bool switch_window(int k) override { return run("swaymsg '" + (k % 2 == 1 ? x11_ : native_) + " focus'"); }
  bool input() override { return run("wtype x"); }
  std::string focused() override {
    return first_line("swaymsg -t get_tree | grep -B20 '\"focused\": true' | grep -m1 '\"name\"'");
  }

 private:
  std::string native_ = "[app_id=\"pemo-figures-native\"]";
  std::string x11_ = "[title=\"pemo-figures-x11\"]";
};

// GNOME Shell and KWin: each switch opens a window, which takes the focus;
// with `x11`, native and X11 (XWayland) windows by turns. No window is
// closed: until the desktop focuses the next one, a tick may find no window
// in front, which is a switch of its own.
class OpeningDesktop : public Desktop {
 public:
  explicit OpeningDesktop(bool x11) : x11_(x11) {}
  bool switch_window(int k) override { return open(x11_ && k % 2 == 0 ? "x11" : "wayland"); }

 private:
  bool open(const std::string& backend) {
    const std::string title = "pemo-figures-" + std::to_string(++opened_);
    windows_.push_back(std::make_unique<testing::Child>(std::vector<std::string>{
        "env", "GDK_BACKEND=" + backend, "python3", "-c",
        "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk; "
        "w = Gtk.Window(title='" +
            title + "'); w.connect('destroy', Gtk.main_quit); w.show_all(); Gtk.main()"}));
    return windows_.back()->running();
  }
  bool x11_;
  std::vector<std::unique_ptr<testing::Child>> windows_;
  int opened_ = 0;
};

// KWin's test session runs no XWayland.
class KWinDesktop final : public OpeningDesktop {
 public:
  KWinDesktop() : OpeningDesktop(false) {}
  // The program carries a file capability a container cannot grant: its package says.
  std::string name() override { return "KWin " + first_line("dpkg-query -W -f='${Version}' kwin-wayland"); }
  bool input() override { return testing::kwin_pointer_motion(); }
};

class GnomeDesktop final : public OpeningDesktop {
 public:
  GnomeDesktop() : OpeningDesktop(true) {}
  std::string name() override { return "gnome-shell " + shell_version(); }
  void prepare() override {
    EXPECT_EQ(extension_state(), 1.0) << "the shell did not load Pemo's extension (1: active)";
    nudge();
  }
  bool input() override { return input_.move_pointer(); }
  std::string focused() override {
    return first_line(
        "gdbus call --session --dest org.gnome.Shell --object-path /com/belnox/pemo/Foreground "
        "--method com.belnox.pemo.Foreground.GetWindow");
  }
  // The shell starts in its overview, where no window has the focus.
  void nudge() override { input_.press_key(0xff1b /* Escape */); }

 private:
  testing::MutterRemoteInput input_;
};

struct Row {
  std::string compositor;  // PEMO_TEST_COMPOSITOR
  std::string desktop;     // XDG_CURRENT_DESKTOP, as the desktop's session sets it
  std::function<std::unique_ptr<Desktop>()> make;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.compositor; }

class ProgramFigures : public ::testing::TestWithParam<Row> {
 protected:
  // The figures of one tick of the program, through its page; `sent` and
  // `answered` bound the moment of the tick.
  std::optional<Figures> read(Clock::time_point* sent = nullptr, Clock::time_point* answered = nullptr) {
    std::string why;
    if (sent != nullptr) *sent = Clock::now();
    const auto indices = page_->call("get_current_indices", why);
    if (answered != nullptr) *answered = Clock::now();
    if (!indices) {
      last_ = why;
      return std::nullopt;
    }
    last_ = indices->dump();
    const auto f = figures_from(*indices);
    if (f && std::abs(f->switches - std::round(f->switches)) > 0.01) {
      ADD_FAILURE() << "indices that give no whole switch count: " << last_;
      return std::nullopt;
    }
    return f;
  }
  int switches() {
    const auto f = read();
    return f ? static_cast<int>(std::lround(f->switches)) : -1;
  }
  // Waits (bounded) until the program's idle time passes `ms`; its reading.
  std::optional<double> idle_beyond(double ms, Clock::time_point* sent = nullptr,
                                    Clock::time_point* answered = nullptr) {
    std::optional<double> idle;
    const bool reached = testing::eventually([&] {
      const auto f = read(sent, answered);
      idle = f ? f->idle_ms : std::nullopt;
      std::this_thread::sleep_for(100ms);
      return idle && *idle >= ms;
    });
    return reached ? idle : std::nullopt;
  }

  std::unique_ptr<testing::RemotePage> page_;
  std::string last_;  // the program's last answer, for failure messages
};

TEST_P(ProgramFigures, CountsEverySwitchOnceAndTheIdleTime) {
  const Row& row = GetParam();
  SKIP_UNLESS_UNDER(row.compositor);
  ASSERT_FALSE(program_path().empty()) << "PEMO_FIGURES_PROGRAM names no program";
  keyring_unlocked();
  testing::Standin standin;
  signed_in(standin);
  const std::string inspector = "127.0.0.1:" + std::to_string(free_port());
  std::vector<std::string> env = {"XDG_CURRENT_DESKTOP=" + row.desktop,
                                  "WEBKIT_INSPECTOR_HTTP_SERVER=" + inspector};
  env.insert(env.end(), kTuning.begin(), kTuning.end());
  RunningProgram pemo(env);
  auto desktop = row.make();
  page_ = std::make_unique<testing::RemotePage>(inspector);
  std::string why;
  ASSERT_TRUE(page_->connect(60, why)) << why << "\nthe program said:\n" << pemo.log();
  // Monitoring runs once the settings are read and consent is seen.
  ASSERT_TRUE(testing::eventually([&] { return switches() >= 0; }))
      << "the program gives no figures: " << last_ << "\nit said:\n"
      << pemo.log();
  desktop->prepare();
  ASSERT_FALSE(HasFatalFailure());

  // The count before the script, once it holds for a second.
  int base = -1;
  ASSERT_TRUE(testing::eventually([&] {
    const int now = switches();
    if (now < 0 || now != base) {
      base = now;
      std::this_thread::sleep_for(1s);
      return false;
    }
    return true;
  })) << "the switch count never settled: "
      << last_;

  for (int k = 1; k <= 9; ++k) {
    ASSERT_TRUE(desktop->switch_window(k)) << "switch " << k << " could not be made";
    // Some tick of the program sees it (the page's every 5 s, or this test's).
    int seen = -1;
    auto nudged = Clock::now();
    EXPECT_TRUE(testing::eventually([&] {
      if (Clock::now() - nudged > 2s) {
        desktop->nudge();
        nudged = Clock::now();
      }
      seen = switches();
      return seen >= base + k;
    })) << "switch "
        << k << " was never counted; last answer: " << last_
        << "\nthe desktop's focused window: " << desktop->focused() << "\nthe program said:\n"
        << pemo.log();
    ASSERT_EQ(seen - base, k) << "switch " << k << " was counted more than once";
  }

  // No input for a while, then one: the idle time falls, then grows with the
  // clock. Wayland's idle notices come after 5 s without input.
  ASSERT_TRUE(idle_beyond(1000)) << "the idle time never grew; last answer: " << last_;
  Clock::time_point before_input, after_input;
  ASSERT_TRUE(testing::eventually([&] {
    // A compositor may drop the first input of a new virtual device.
    before_input = Clock::now();
    desktop->input();
    after_input = Clock::now();
    const auto f = read();
    std::this_thread::sleep_for(100ms);
    return f && f->idle_ms && *f->idle_ms < 1000;
  })) << "input never brought the idle time down; last answer: "
      << last_;
  Clock::time_point sent, answered;
  const auto idle = idle_beyond(6000, &sent, &answered);
  ASSERT_TRUE(idle) << "the idle time did not grow again; last answer: " << last_;
  const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  const double least = ms(sent - after_input), most = ms(answered - before_input);
  // A busy compositor takes in the input late, and KWin's idle timer may
  // fire up to 5% (250 ms) early or late; nothing else may move the reading.
  EXPECT_GE(*idle, least - 1000) << "idle time short of the time since the input";
  EXPECT_LE(*idle, most + 300) << "idle time beyond the time since the input";
  EXPECT_EQ(switches(), base + 9) << "the input or the wait counted as a switch";

  std::cout << "pemo figures: " << desktop->name() << " (" << program_path() << "): " << switches() - base
            << " of 9 switches counted; idle " << std::lround(*idle) << " ms, " << std::lround(least) << "–"
            << std::lround(most) << " ms after the input\n";
  if (HasFailure()) std::cerr << "the program said:\n" << pemo.log();
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, ProgramFigures,
    ::testing::Values(Row{"gnome-shell", "GNOME", [] { return std::make_unique<GnomeDesktop>(); }},
                      Row{"kwin", "KDE", [] { return std::make_unique<KWinDesktop>(); }},
                      Row{"sway", "sway", [] { return std::make_unique<SwayDesktop>(); }}),
    [](const auto& info) { return testing::compositor_test_name(info.param.compositor); });

}  // namespace
}  // namespace pemo
