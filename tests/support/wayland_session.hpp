#pragma once
// What the tests inside tests/wayland-run share: which compositor runs,
// commands, GTK windows and input through Mutter's remote desktop.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/activity/activity_source.hpp"
#include "support/activity_waits.hpp"

namespace pemo::testing {

inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

#define SKIP_UNLESS_UNDER(compositor)                                        \
  if (::pemo::testing::env_or_empty("PEMO_TEST_COMPOSITOR") != (compositor)) \
  GTEST_SKIP() << "needs a " << (compositor) << " session (tests/wayland-run " << (compositor) << ")"

// A compositor's name as a test's name ("gnome-shell": "gnome_shell").
inline std::string compositor_test_name(std::string name) {
  for (auto& c : name) c = c == '-' ? '_' : c;
  return name;
}

inline bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Idle time without input grows past a second; input (`inject`, when given)
// brings it back near zero, and it grows again.
inline void expect_idle_follows_input(ActivitySource& source, const std::function<bool()>& inject,
                                      std::uint32_t precision_ms) {
  ASSERT_TRUE(eventually([&] { return idle_ms(source) >= 1000; })) << "idle time never grew";
  if (!inject) return;
  ASSERT_TRUE(inject()) << "could not inject input";
  // A compositor may drop the first input of a new virtual device: input
  // goes on (every 100 ms) until the idle time falls.
  int waits = 0;
  EXPECT_TRUE(eventually([&] {
    if (++waits % 10 == 0) inject();
    return idle_ms(source) <= precision_ms;
  })) << "input did not reset the idle time";
  EXPECT_TRUE(eventually([&] { return idle_ms(source) >= 1000; })) << "idle time did not grow again";
}

// A window of a GTK program (foot does not start on KWin's virtual output),
// in the background: native Wayland, or X11 through XWayland with `backend`
// "x11". With `retitle_ms`, it changes its title ("TITLE 1", "TITLE 2", ...)
// that often, as terminals and progress bars do.
// Where a window opened by open_gtk_window writes its output: a client that
// cannot reach the display says why there.
inline std::string gtk_window_log(const std::string& title) {
  return env_or_empty("XDG_RUNTIME_DIR") + "/window-" + title + ".log";
}

// What a test prints when a window never came: the client's own output, the
// windows the X server has by that name (an X11 client) and the end of the
// compositor's log (tests/wayland-run names it).
inline std::string window_diagnostics(const std::string& title) {
  std::string out;
  const auto tail = [&](const std::string& path, const std::string& label) {
    std::string text;
    if (FILE* f = std::fopen(path.c_str(), "r")) {
      char buffer[4096];
      std::size_t n = 0;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    if (text.size() > 3000) text = "..." + text.substr(text.size() - 3000);
    out += "\n--- " + label + (text.empty() ? " (empty)" : ":\n" + text);
  };
  tail(gtk_window_log(title), "the window's output");
  if (!env_or_empty("DISPLAY").empty()) {
    const std::string list = env_or_empty("XDG_RUNTIME_DIR") + "/windows-" + title + ".log";
    std::system(("xdotool search --name '^" + title + "' >'" + list + "' 2>&1").c_str());
    tail(list, "X windows named " + title + " on " + env_or_empty("DISPLAY"));
  }
  const std::string log = env_or_empty("PEMO_COMPOSITOR_LOG");
  if (!log.empty()) tail(log, "the compositor's log");
  return out;
}

inline bool open_gtk_window(const std::string& title, const std::string& backend = "wayland",
                            int retitle_ms = 0) {
  return run("GDK_BACKEND=" + backend +
             " python3 -c 'import gi, itertools; gi.require_version(\"Gtk\", \"3.0\"); "
             "from gi.repository import Gtk, GLib; w = Gtk.Window(title=\"" +
             title +
             "\"); w.show_all(); n = itertools.count(1); "
             "ms = " +
             std::to_string(retitle_ms) + "; ms and GLib.timeout_add(ms, lambda: w.set_title(\"" + title +
             " %d\" % next(n)) or True); Gtk.main()' >'" + gtk_window_log(title) + "' 2>&1 & true");
}

// Mutter takes input from its remote-desktop service: a session lives as long
// as the connection that made it (here the test's own).
class MutterRemoteInput {
 public:
  MutterRemoteInput() : bus_(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* created =
        call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr);
    if (created == nullptr) return;
    const char* path = nullptr;
    g_variant_get(created, "(&o)", &path);
    session_ = path;
    g_variant_unref(created);
    if (GVariant* started = call(session_.c_str(), kSession, "Start", nullptr)) {
      g_variant_unref(started);
    } else {
      session_.clear();
    }
  }
  ~MutterRemoteInput() {
    if (!session_.empty()) {
      if (GVariant* r = call(session_.c_str(), kSession, "Stop", nullptr)) g_variant_unref(r);
    }
    if (bus_ != nullptr) g_object_unref(bus_);
  }
  MutterRemoteInput(const MutterRemoteInput&) = delete;
  MutterRemoteInput& operator=(const MutterRemoteInput&) = delete;

  // Presses and releases the key of X keysym `keysym`.
  bool press_key(std::uint32_t keysym) {
    if (session_.empty()) return false;
    for (const bool down : {true, false}) {
      GVariant* r = call(session_.c_str(), kSession, "NotifyKeyboardKeysym",
                         g_variant_new("(ub)", keysym, down ? TRUE : FALSE));
      if (r == nullptr) return false;
      g_variant_unref(r);
    }
    return true;
  }
  // A press and release of the left button where the pointer is.
  bool click() {
    if (session_.empty()) return false;
    for (const bool down : {true, false}) {
      GVariant* r = call(session_.c_str(), kSession, "NotifyPointerButton",
                         g_variant_new("(ib)", 0x110 /* BTN_LEFT */, down ? TRUE : FALSE));
      if (r == nullptr) return false;
      g_variant_unref(r);
    }
    return true;
  }
  bool move_pointer() {
    if (session_.empty()) return false;
    GVariant* r =
        call(session_.c_str(), kSession, "NotifyPointerMotionRelative", g_variant_new("(dd)", 5.0, 5.0));
    if (r != nullptr) g_variant_unref(r);
    return r != nullptr;
  }

 private:
  static constexpr const char* kSession = "org.gnome.Mutter.RemoteDesktop.Session";
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    if (bus_ == nullptr) return nullptr;
    return g_dbus_connection_call_sync(bus_, "org.gnome.Mutter.RemoteDesktop", path, iface, method, args,
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  }
  GDBusConnection* bus_;
  std::string session_;
};

}  // namespace pemo::testing
