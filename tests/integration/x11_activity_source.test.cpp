// The X11 activity source against a real X server (the Xvfb of session-run,
// or one of the test's own), with real windows.
#include "platform/activity/x11/x11_activity_source.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/sampler.hpp"
#include "platform/activity/doubles/x11_desktop.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "support/activity_waits.hpp"
#include "support/child_process.hpp"
#include "support/retitle_check.hpp"
#include "support/scripted_session.hpp"

extern char** environ;

namespace pemo {
namespace {

using namespace std::chrono_literals;
using testing::Child;
using testing::eventually;
using testing::idle_ms;
using testing::X11Desktop;

// A private X server; `number` is its display number once it is ready.
struct OwnXServer {
  // Starts Xvfb with -displayfd pointing at a pipe, then blocks on the pipe's read end until the
  // server writes its display number. With an empty display Xvfb picks a free one itself;
  // otherwise it takes the given name, which the restart in ReopensTheDisplayAfterLosingIt relies
  // on.
  explicit OwnXServer(const std::string& display = "") {
    int fds[2];
    // Without a pipe no server is started, so `number` stays -1 and the callers' ASSERT_GE fails.
    if (::pipe(fds) != 0) return;
    std::vector<std::string> argv{"Xvfb"};
    if (!display.empty()) argv.push_back(display);
    for (const char* a : {"-nolisten", "tcp", "-screen", "0", "640x480x24", "-displayfd"})
      argv.emplace_back(a);
    argv.push_back(std::to_string(fds[1]));
    server = std::make_unique<Child>(argv, fds[1]);
    ::close(fds[1]);
    // The buffer is zero-initialised and at most 15 bytes are read, so atoi always sees a
    // terminated string. The parent's write end is closed first, so a server that dies before it
    // is ready ends the read with 0 instead of blocking forever.
    char buf[16] = {};
    const ssize_t n = ::read(fds[0], buf, sizeof buf - 1);  // written when it accepts connections
    ::close(fds[0]);
    // A failed or empty read leaves `number` at -1, the not-ready value the tests assert against.
    if (n > 0) number = std::atoi(buf);
  }
  // Gives the display name in X form: number 3 gives ":3".
  std::string name() const { return ":" + std::to_string(number); }
  std::unique_ptr<Child> server;
  int number = -1;
};

// Windows made through X11Desktop belong to this test process, so their reported process path must
// be this binary.
std::string own_executable() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Formats a window id the way the tests expect the source to report it: "0x" and eight zero-padded
// lowercase hex digits, e.g. 4194305 gives "0x00400001".
std::string id_text(X11Desktop::WindowId w) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lx", w);
  return buf;
}

// Switching _NET_ACTIVE_WINDOW between two windows must change the reported window. The first
// window is checked field by field, including pid, executable, app name and geometry in the order
// x, y, width, height.
TEST(X11ActivitySource, ReportsTheActiveWindow) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  const auto first = desktop.create(100, 50, 300, 200, "Prima finestra");
  const auto second = desktop.create(40, 60, 500, 400, "Seconda");
  X11ActivitySource source;

  desktop.set_active_property(first);
  auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->process_path, own_executable());
  EXPECT_EQ(got->window_id, id_text(first));
  EXPECT_EQ(got->pid, static_cast<std::uint32_t>(::getpid()));
  EXPECT_EQ(got->title, "Prima finestra");
  EXPECT_EQ(got->app_name, "PemoTest");
  EXPECT_EQ((std::vector<double>{got->x, got->y, got->width, got->height}),
            (std::vector<double>{100, 50, 300, 200}));

  desktop.set_active_property(second);
  got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, id_text(second));
  EXPECT_EQ(got->title, "Seconda");
}

// The fingerprint counts as changed on a new window or on any geometry change. dwell_ms measures
// the time since the last change on the fake clock.
TEST(X11ActivitySource, FingerprintSeesMovesButNotTitles) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  const auto win = desktop.create(100, 50, 300, 200, "Documento");
  desktop.set_active_property(win);
  X11ActivitySource source;
  testing::FakeClock clock;
  ForegroundFingerprint fingerprint{0, clock.monotonic_ms()};

  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "first sight of a window";
  clock.advance(5000);
  auto reading = foreground_fingerprint(fingerprint, source, clock);
  EXPECT_FALSE(reading.changed);
  EXPECT_EQ(reading.dwell_ms, 5000u);

  // A one-pixel move restarts the dwell: after the title change and another 1000 ms the dwell
  // reads 1000, not the 6000 it would read had the move not counted.
  desktop.move(win, 101, 50);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "moved by one pixel";

  desktop.set_title(win, "Documento modificato");
  clock.advance(1000);
  reading = foreground_fingerprint(fingerprint, source, clock);
  EXPECT_FALSE(reading.changed) << "only the title changed";
  EXPECT_EQ(reading.dwell_ms, 1000u);
}

// Each bad state must give an error rather than a window. The same source must still report
// correctly once a valid active window is set, so an X error such as BadWindow must not leave it
// unusable.
TEST(X11ActivitySource, FailsWithoutAUsableActiveWindowAndRecovers) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  X11ActivitySource source;
  EXPECT_FALSE(source.foreground_window().ok()) << "no _NET_ACTIVE_WINDOW at all";

  // An active property holding window 0 is the no-window case, distinct from the property being
  // absent above.
  desktop.set_active_property(0);
  EXPECT_FALSE(source.foreground_window().ok()) << "no active window";

  const auto gone = desktop.create(0, 0, 50, 50, "chiusa");
  desktop.set_active_property(gone);
  // The window is destroyed after being made active, so the property names an id the server no
  // longer knows.
  desktop.destroy(gone);
  EXPECT_FALSE(source.foreground_window().ok()) << "the active window was destroyed (BadWindow)";

  const auto fine = desktop.create(10, 10, 50, 50, "buona");
  desktop.set_active_property(fine);
  const auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, id_text(fine));
}

// Xaw, Tk and raw Xlib windows carry no _NET_WM_PID: the server names their
// client, and they switch and move like any other.
TEST(X11ActivitySource, WindowsWithoutAPidStillCount) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  // The trailing false creates the window without _NET_WM_PID.
  const auto first = desktop.create(10, 20, 200, 100, "senza pid", false);
  const auto second = desktop.create(30, 40, 200, 100, "senza pid 2", false);
  X11ActivitySource source;
  testing::FakeClock clock;
  ForegroundFingerprint fingerprint{0, clock.monotonic_ms()};

  desktop.set_active_property(first);
  auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, id_text(first));
  EXPECT_EQ(got->pid, static_cast<std::uint32_t>(::getpid())) << "the pid of the window's local client";
  EXPECT_EQ(got->process_path, own_executable());
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed);

  desktop.set_active_property(second);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "switched";
  // A second reading of the same unmoved window is no change.
  EXPECT_FALSE(foreground_fingerprint(fingerprint, source, clock).changed);
  desktop.move(second, 31, 40);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "moved";
}

// Runs xmessage as a separate process, so the pid and executable come from another client, not
// from this test. The test is skipped where xmessage is missing.
TEST(X11ActivitySource, ReportsAnXawWindowOfAnotherProcess) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  Child xmessage({"xmessage", "-title", "pemo-xmessage", "ciao"});
  if (!xmessage.running()) GTEST_SKIP() << "xmessage is not installed";
  X11Desktop::WindowId win = 0;
  // The window appears asynchronously, so its title is polled with eventually until a match is
  // found or the wait gives up.
  ASSERT_TRUE(eventually([&] {
    win = desktop.find_by_title("pemo-xmessage");
    return win != 0;
  })) << "xmessage showed no window";
  desktop.set_active_property(win);
  X11ActivitySource source;
  const auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, id_text(win));
  EXPECT_NE(got->pid, 0u);
  EXPECT_EQ(std::filesystem::path(got->process_path).filename(), "xmessage");
  EXPECT_EQ(got->app_name, "Xmessage");
}

TEST(X11ActivitySource, ScriptedSessionGivesTheSharedFigures) {
  // Adapts X11Desktop to the scripted session's three hooks. play_scripted_session drives focus
  // changes and moves through them, and the figures it gathers from the source must equal
  // expected_scripted_figures exactly.
  struct Desktop final : testing::ScriptedDesktop {
    X11Desktop x;
    X11Desktop::WindowId first = x.create(10, 10, 200, 100, "prima");
    X11Desktop::WindowId second = x.create(300, 10, 200, 100, "seconda");
    void focus_first() override { x.set_active_property(first); }
    void focus_second() override { x.set_active_property(second); }
    void move_second() override { x.move(second, 320, 30); }
  } desktop;
  ASSERT_TRUE(desktop.x.open());
  X11ActivitySource source;
  EXPECT_EQ(testing::play_scripted_session(desktop, source), testing::expected_scripted_figures());
}

// The X11 row of the retitle check (the Wayland desktops' rows are in
// tests/wayland): a GTK window retitling itself under a window manager that
// draws its titles.
TEST(X11ActivitySource, RetitledWindowIsTheSameWindow) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  // --sm-disable keeps openbox from contacting a session manager. The test is skipped where
  // openbox is absent.
  Child openbox({"openbox", "--sm-disable"});
  if (!openbox.running()) GTEST_SKIP() << "openbox is not installed";
  // The GTK window is started only after a window manager is detected, so openbox manages it from
  // the outset.
  ASSERT_TRUE(eventually([&] { return desktop.has_window_manager(); })) << "openbox did not start";
  Child window(testing::self_retitling_gtk_window("x11"));
  ASSERT_TRUE(window.running());
  // Openbox does not focus a window mapped without user input: a pager asks.
  // Found by its process: once it has the focus its title keeps changing.
  const std::string activate = "xdotool search --onlyvisible --pid " + std::to_string(window.pid()) +
                               " windowactivate >/dev/null 2>&1";
  // std::system returns 0 only when xdotool found a visible window of that pid and activated it,
  // so the call is retried until the window has been mapped.
  ASSERT_TRUE(eventually([&] { return std::system(activate.c_str()) == 0; })) << "the window did not appear";
  X11ActivitySource source;
  std::string last;
  // `last` receives the last window the source reported, shown in the failure message if the
  // retitling window never comes to the front.
  ASSERT_TRUE(testing::retitling_window_in_front(source, last))
      << "the window was never reported; last: " << last;
  // Over retitle_span(), the window's repeated title changes must all read as no change of the
  // foreground window.
  testing::expect_retitles_are_no_change(testing::retitle_run(source, testing::retitle_span()), true);
}

// Idle time is read through idle_ms on the source. A fake pointer motion resets it; it must then
// grow by at least 300 ms, and a second motion must bring it back down.
TEST(X11ActivitySource, IdleTimeGrowsAndFallsBackAfterInput) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  X11ActivitySource source;
  desktop.fake_pointer_motion();
  const std::uint32_t start = idle_ms(source);
  ASSERT_TRUE(eventually([&] { return idle_ms(source) >= start + 300; })) << "idle time never grew";
  const std::uint32_t grown = idle_ms(source);

  // The input came after `before`: the idle time can be no longer than what
  // passed since, however long that was (a few ms for the two clocks' steps).
  const auto before = std::chrono::steady_clock::now();
  desktop.fake_pointer_motion();
  const std::uint32_t after_input = idle_ms(source);
  const auto since =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
  EXPECT_LT(after_input, grown);
  // The 5 ms slack covers the separate ticks of the server's clock and steady_clock: if 2 ms
  // passed since `before`, the idle time may be at most 7 ms.
  EXPECT_LE(after_input, static_cast<std::uint32_t>(since.count()) + 5u);
}

// Runs its own Xvfb so the test can take the display away under an open connection and start it
// again under the same name.
TEST(X11ActivitySource, ReopensTheDisplayAfterLosingIt) {
  auto server = std::make_unique<OwnXServer>();
  ASSERT_GE(server->number, 0) << "could not start Xvfb";
  const std::string name = server->name();
  X11ActivitySource source(name);
  // The first call opens the display by name, proving the connection works before the server is
  // taken away.
  ASSERT_TRUE(source.last_input_tick_ms().ok());

  server.reset();  // the display goes away under the open connection
  // While the server is gone, both the idle query and the window query must fail.
  EXPECT_FALSE(source.last_input_tick_ms().ok());
  EXPECT_FALSE(source.foreground_window().ok());
  EXPECT_FALSE(source.last_input_tick_ms().ok()) << "nothing to reopen yet";

  // The server is restarted on the same display name. The source must reconnect on its next call
  // without being rebuilt.
  server = std::make_unique<OwnXServer>(name);
  ASSERT_GE(server->number, 0) << "could not restart Xvfb on " << name;
  EXPECT_TRUE(source.last_input_tick_ms().ok()) << "the source should open the display again";
}

// Under openbox the client window sits inside a frame, so its place on screen must come from
// root-window coordinates, as desktop.root_position gives them. The source's x and y must match
// those.
TEST(X11ActivitySource, ReportsRootCoordinatesUnderAReparentingWindowManager) {
  X11Desktop desktop;
  ASSERT_TRUE(desktop.open());
  Child openbox({"openbox", "--sm-disable"});
  if (!openbox.running()) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(eventually([&] { return desktop.has_window_manager(); })) << "openbox did not start";

  const auto win = desktop.create(200, 150, 320, 240, "Con cornice");
  // Asked again until openbox, which manages the new window in its own time, acts on it.
  ASSERT_TRUE(eventually([&] {
    desktop.request_active(win);
    return desktop.active() == win;
  })) << "openbox did not activate the window";
  // Openbox places new windows itself; a move asks for the frame's position.
  auto moved_to = [&](int x, int y) {
    const auto from = desktop.root_position(win);
    desktop.move(win, x, y);
    // Waits until the root position differs from the one recorded before the move. Returns false
    // if openbox never acts on the request.
    return eventually([&] { return desktop.root_position(win) != from; });
  };
  // Puts the window at a position the test chose, after openbox's own placement of the new window.
  ASSERT_TRUE(moved_to(200, 150)) << "openbox did not move the window";
  X11ActivitySource source;
  testing::FakeClock clock;
  ForegroundFingerprint fingerprint{0, clock.monotonic_ms()};
  // Seeds the fingerprint with the framed window, so the later move is judged against it.
  foreground_fingerprint(fingerprint, source, clock);

  const auto before = desktop.root_position(win);
  ASSERT_TRUE(moved_to(201, 150)) << "openbox did not move the window by a pixel";
  const auto after = desktop.root_position(win);
  // The one-pixel request must show up as exactly one pixel on the root: from (x, y) to (x + 1,
  // y).
  EXPECT_EQ(after, std::make_pair(before.first + 1, before.second));

  const auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->x, after.first);
  EXPECT_EQ(got->y, after.second);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "the framed window moved";
}

}  // namespace
}  // namespace pemo
