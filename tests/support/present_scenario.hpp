#pragma once
// The window shell's present on a real desktop: its window, minimised or
// hidden while another program's window has the focus, comes back with the
// focus. Shared by tests/wayland (GNOME Shell, KWin, sway, inside
// tests/wayland-run) and tests/integration (X11 with openbox). The focus is
// read from the desktop's own view (its activity source), by pid.
#include <gdk/gdk.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

#include "platform/activity/activity_source.hpp"
#include "platform/desktop/window/gtk_desktop.hpp"
#include "support/files.hpp"

namespace pemo::testing {

// Pumps the main thread's GLib context (the shell's window lives there)
// until `done`; the 30 s bound only guards against a hang.
inline bool pumped_until(const std::function<bool()>& done, const std::function<void()>& every_second = {}) {
  const auto start = std::chrono::steady_clock::now();
  auto nudged = start;
  while (!done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now - start > std::chrono::seconds(30)) return false;
    if (every_second && now - nudged > std::chrono::seconds(1)) {
      every_second();
      nudged = now;
    }
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

struct PresentDesktop {
  ActivitySource& focus;                      // the desktop's view of the focused window
  std::function<bool()> open_other;           // another program's window, which takes the focus
  std::function<void(GtkDesktop&)> minimise;  // as the user minimises the window there
  std::function<void()> activate_own_window;  // the desktop's channel; empty on X11
  std::function<void()> nudge = {};           // called every second while the first focus is awaited
};

// Runs the window shell with one window titled `title`, and checks that a
// present without a token brings it back with the focus, minimised and then
// hidden. Prints how long each took.
inline void expect_present_brings_the_window_back(PresentDesktop& d, const std::string& title) {
  static const unsigned char kPage[] = "<!doctype html><title>Pemo</title><p>pemo</p>";
  static const PageFiles files = {{"/index.html", PageFile{kPage, sizeof kPage - 1}}};
  TempFolder folder;
  GtkDesktop::Options options;
  options.page_files = &files;
  // Pemo's own id: GNOME's extension brings only Pemo's windows.
  options.application_id = "com.belnox.pemo";
  WindowSettings window;
  window.title = title;
  window.width = 400;
  window.height = 300;
  options.windows = {window};
  options.data_dir = folder.path() / "data";
  options.cache_dir = folder.path() / "cache";
  options.activate_own_window = d.activate_own_window;
  auto created = GtkDesktop::create(options, [](CommandRequest) { return false; });
  ASSERT_TRUE(created.ok()) << created.error();
  GtkDesktop& desktop = *created.value();
  const auto own = static_cast<std::uint32_t>(::getpid());
  std::string last;
  const auto focused_pid = [&]() -> std::uint32_t {
    const auto got = d.focus.foreground_window();
    last = got.ok() ? "\"" + got->title + "\", pid " + std::to_string(got->pid) : got.error();
    return got.ok() ? got->pid : 0;
  };
  const auto ours = [&] { return focused_pid() == own; };
  const auto other = [&] {
    const auto pid = focused_pid();
    return pid != 0 && pid != own;
  };
  const auto brought_back = [&](const char* from) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(desktop.present_main_window("").ok());
    EXPECT_TRUE(pumped_until(ours)) << "the " << from
                                    << " window did not come back with the focus; last: " << last;
    std::cerr << "present without a token, " << from << ": focused after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       start)
                     .count()
              << " ms\n";
  };

  desktop.run([&] {
    [&] {
      ASSERT_TRUE(pumped_until(ours, d.nudge)) << "the window never had the focus; last: " << last;
      ASSERT_TRUE(d.open_other()) << "no other window";
      ASSERT_TRUE(pumped_until(other)) << "the other window never took the focus; last: " << last;
      d.minimise(desktop);
      // The desktop has taken the request in before the window is asked back.
      gdk_display_sync(gdk_display_get_default());
      // Minimised, the window leaves the focus to the other one.
      ASSERT_TRUE(pumped_until(other)) << "still focused after minimising; last: " << last;
      brought_back("minimised");
      ASSERT_TRUE(desktop.hide_main_window().ok());
      gdk_display_sync(gdk_display_get_default());
      ASSERT_TRUE(pumped_until(other)) << "still focused after hiding; last: " << last;
      brought_back("hidden");
    }();
    // Once the event loop runs: a quit before it starts would be lost.
    g_idle_add(
        [](gpointer) {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    return ok_status();
  });
}

}  // namespace pemo::testing
