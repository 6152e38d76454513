// The real program under the tray hosts and notification servers people
// run, as a user meets it: signed in against the stand-in, its icon in the
// host's panel. In each: the icon registers with the host's watcher; a real
// left click on it opens the menu; "Mostra Pemo", chosen in that menu with
// the keyboard or the pointer, brings a minimised window back with the
// focus; and one intervention, with the window minimised, gives one
// notification (the Notify calls on the bus and what the server shows) and
// a focused window with the card. Where the test can click the server's
// notification (Plasma), a real click on it brings the minimised window back
// with the token the server sent. Each run is inside tests/wayland-run
// (sway, gnome-shell, or x11 with its window manager and panel); each prints
// "pemo hosts: HOST: CHECK: WHAT HAPPENED" for every check.
//
// $PEMO_HOSTS_SHOTS, when set, is a folder for the screenshots of each step.
#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/bus_watch.hpp"
#include "support/child_process.hpp"
#include "support/real_program.hpp"
#include "support/remote_page.hpp"
#include "support/standin_process.hpp"
#include "support/wayland_session.hpp"
#include "wlr-virtual-pointer-client-protocol.h"

namespace pemo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BusWatch;
using testing::env_or_empty;
using testing::first_line;
using testing::home;
using testing::run;

// Waits up to `limit` for `done`.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto end = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// A command's whole standard output.
std::string output_of(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A screenshot in binary PPM (P6), for finding what changed in a panel.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  static Picture read(const std::string& path) {
    Picture p;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int max = 0;
    in >> magic >> p.width >> p.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || p.width <= 0 || p.height <= 0) return {};
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return in ? p : Picture{};
  }
};

struct Point {
  int x = -1, y = -1;
  bool known() const { return x >= 0; }
};

// The middle of what changed between two screenshots in rows [top, bottom)
// right of column `left`,
// when it is icon-sized (a new icon in a panel; a clock's change is wider).
Point changed_spot(const Picture& before, const Picture& after, int left, int top, int bottom) {
  if (before.width != after.width || before.height != after.height || before.rgb.empty()) return {};
  int x0 = before.width, x1 = -1, y0 = before.height, y1 = -1;
  for (int y = std::max(0, top); y < std::min(bottom, before.height); ++y) {
    for (int x = std::max(0, left); x < before.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * before.width + x) * 3;
      if (std::abs(before.rgb[i] - after.rgb[i]) + std::abs(before.rgb[i + 1] - after.rgb[i + 1]) +
              std::abs(before.rgb[i + 2] - after.rgb[i + 2]) >
          60) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
      }
    }
  }
  if (x1 < 0 || x1 - x0 > 80 || y1 - y0 > 80) return {};
  return {(x0 + x1) / 2, (y0 + y1) / 2};
}

// The middle of the pixels of Pemo's icon colour (its teal, #2A9D8F) in rows
// [top, bottom) right of column `left`, when they make one icon-sized spot:
// the icon where a panel moved its neighbours too when it came in.
Point icon_colour_spot(const Picture& picture, int left, int top, int bottom) {
  int x0 = picture.width, x1 = -1, y0 = picture.height, y1 = -1, n = 0;
  for (int y = std::max(0, top); y < std::min(bottom, picture.height); ++y) {
    for (int x = std::max(0, left); x < picture.width; ++x) {
      const std::size_t i = (static_cast<std::size_t>(y) * picture.width + x) * 3;
      if (std::abs(picture.rgb[i] - 0x2A) + std::abs(picture.rgb[i + 1] - 0x9D) +
              std::abs(picture.rgb[i + 2] - 0x8F) <
          30) {
        x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y), ++n;
      }
    }
  }
  // The drop is at least 16 px across and at most a large panel's icon.
  if (n < 40 || x1 - x0 > 64 || y1 - y0 > 64) return {};
  return {(x0 + x1) / 2, (y0 + y1) / 2};
}

struct WindowState {
  bool exists = false, minimised = false, focused = false;
};

std::ostream& operator<<(std::ostream& os, const WindowState& w) {
  if (!w.exists) return os << "no window";
  return os << (w.minimised ? "minimised" : "not minimised") << ", "
            << (w.focused ? "focused" : "not focused");
}

// What a test does with one host: its panel and notification server, input
// as a user's, and the host's own view of Pemo's window and notifications.
class Host {
 public:
  virtual ~Host() = default;
  virtual std::string name() = 0;
  // The panel and the notification server, up.
  virtual void start() = 0;
  // Once the icon registered: where it is (some hosts only show it then).
  virtual void find_icon() {}
  virtual bool click_icon() = 0;
  // Whether the host itself shows a menu of Pemo's now; nullopt: it cannot say.
  virtual std::optional<bool> menu_shown() { return std::nullopt; }
  // "Mostra Pemo" in the open menu, as a user picks it.
  virtual bool choose_show() = 0;
  virtual void close_menu() {}
  virtual bool minimise(pid_t pid) = 0;
  virtual WindowState window(pid_t pid) = 0;
  // The notifications with `body` the server shows (or keeps); -1: it cannot say.
  virtual int shown(const std::string& body) = 0;
  // Whether the test clicks the server's notification here, as a user does.
  virtual bool clicks_notifications() { return false; }
  // A real click on the notification with `body` that the server shows.
  virtual bool click_notification(const std::string& /*body*/) { return false; }
  // The activation token the program's window took, as the host sees it
  // (empty: none); nullopt: it cannot say.
  virtual std::optional<std::string> token_taken(pid_t /*pid*/) { return std::nullopt; }
  virtual bool screenshot(const std::string& path) = 0;
  // Before the program starts: what the panel looks like without Pemo.
  virtual void before_program() {}
  // The host's windows as it says, for failure messages.
  virtual std::string windows() { return "(not known)"; }
};

// A pointer of the test's own on a wlroots compositor: a headless sway has
// no input device, so its seat offers clients no pointer until this exists.
class WlrPointer {
 public:
  WlrPointer() : display_(wl_display_connect(nullptr)) {
    if (display_ == nullptr) return;
    registry_ = wl_display_get_registry(display_);
    static const wl_registry_listener listener{
        [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
          auto* self = static_cast<WlrPointer*>(data);
          if (std::string(interface) == zwlr_virtual_pointer_manager_v1_interface.name) {
            self->manager_ = static_cast<zwlr_virtual_pointer_manager_v1*>(
                wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
          }
        },
        [](void*, wl_registry*, std::uint32_t) {}};
    wl_registry_add_listener(registry_, &listener, this);
    wl_display_roundtrip(display_);
    if (manager_ == nullptr) return;
    pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager_, nullptr);
    wl_display_roundtrip(display_);
  }
  ~WlrPointer() {
    if (display_ != nullptr) wl_display_disconnect(display_);
  }
  WlrPointer(const WlrPointer&) = delete;
  WlrPointer& operator=(const WlrPointer&) = delete;

  bool ready() const { return pointer_ != nullptr; }
  // A left click at (x, y) of a `width` x `height` output.
  bool click(int x, int y, int width, int height) {
    if (pointer_ == nullptr) return false;
    zwlr_virtual_pointer_v1_motion_absolute(pointer_, now(), x, y, width, height);
    zwlr_virtual_pointer_v1_frame(pointer_);
    if (wl_display_roundtrip(display_) < 0) return false;
    std::this_thread::sleep_for(100ms);
    for (const std::uint32_t state : {WL_POINTER_BUTTON_STATE_PRESSED, WL_POINTER_BUTTON_STATE_RELEASED}) {
      zwlr_virtual_pointer_v1_button(pointer_, now(), BTN_LEFT, state);
      zwlr_virtual_pointer_v1_frame(pointer_);
      if (wl_display_roundtrip(display_) < 0) return false;
    }
    return true;
  }

 private:
  static std::uint32_t now() {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count());
  }
  wl_display* display_;
  wl_registry* registry_ = nullptr;
  zwlr_virtual_pointer_manager_v1* manager_ = nullptr;
  zwlr_virtual_pointer_v1* pointer_ = nullptr;
};

// sway with waybar (its tray module alone, at the top left) and mako.
class SwayHost final : public Host {
 public:
  std::string name() override {
    return first_line("sway --version") + ", waybar " + first_line("dpkg-query -W -f='${Version}' waybar") +
           ", mako " + first_line("dpkg-query -W -f='${Version}' mako-notifier");
  }
  void start() override {
    const auto dir = std::filesystem::path(env_or_empty("XDG_CONFIG_HOME")) / "waybar";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "config") << R"({"layer": "top", "position": "top", "height": 30,
      "modules-left": ["tray"], "tray": {"icon-size": 22, "spacing": 4}})";
    pointer_ = std::make_unique<WlrPointer>();
    ASSERT_TRUE(pointer_->ready()) << "sway offers no virtual pointer";
    waybar_ = std::make_unique<testing::Child>(std::vector<std::string>{"waybar"});
    mako_ = std::make_unique<testing::Child>(std::vector<std::string>{"mako"});
    ASSERT_TRUE(testing::eventually([] {
      return testing::has_bus_owner("org.kde.StatusNotifierWatcher") &&
             testing::has_bus_owner("org.freedesktop.Notifications");
    })) << "waybar's watcher or mako did not come";
  }
  bool click_icon() override {
    // The bar is 30 px high; its first tray icon, 22 px, starts at its left
    // (the headless output is 1280x720).
    return pointer_->click(20, 15, 1280, 720);
  }
  // waybar's GTK menu opens at the click with its rows from the top:
  // "Stato", "Aggiornato", a separator, then "Mostra Pemo" (24 px rows in
  // GTK's own theme). A virtual keyboard does not reach that menu.
  bool choose_show() override { return pointer_->click(20 + 60, 15 + 64, 1280, 720); }
  void close_menu() override { run("wtype -k Escape"); }
  bool minimise(pid_t pid) override {
    // sway minimises nothing; its scratchpad is where a window goes out of sight.
    return run("swaymsg '[pid=" + std::to_string(pid) + "] move scratchpad'");
  }
  WindowState window(pid_t pid) override {
    const auto tree = nlohmann::json::parse(output_of("swaymsg -t get_tree"), nullptr, false);
    WindowState out;
    const std::function<void(const nlohmann::json&, bool)> walk = [&](const nlohmann::json& node,
                                                                      bool hidden) {
      if (!node.is_object()) return;
      hidden = hidden || node.value("name", "") == "__i3_scratch";
      if (node.value("pid", 0) == pid && node.contains("app_id")) {
        out.exists = true;
        out.minimised = hidden;
        out.focused = node.value("focused", false);
      }
      for (const char* key : {"nodes", "floating_nodes"}) {
        if (node.contains(key)) {
          for (const auto& child : node[key]) walk(child, hidden);
        }
      }
    };
    walk(tree, false);
    return out;
  }
  int shown(const std::string& body) override {
    const auto list = nlohmann::json::parse(output_of("makoctl list"), nullptr, false);
    if (!list.is_object() || !list["data"].is_array() || list["data"].empty()) return -1;
    int n = 0;
    for (const auto& shown : list["data"][0]) n += shown["body"].value("data", "") == body;
    return n;
  }
  bool screenshot(const std::string& path) override { return run("grim " + quoted(path)); }

 private:
  std::unique_ptr<WlrPointer> pointer_;
  std::unique_ptr<testing::Child> waybar_, mako_;
};

// An X server (tests/wayland-run x11) with a window manager and a panel of
// its own; input through XTEST (xdotool).
class X11Host : public Host {
 public:
  // Once the panel holds still (two shots alike, half a second apart).
  void before_program() override {
    const std::string other = home() / "panel-settled.ppm";
    within(10s, [&] {
      shot_ppm(before_);
      std::this_thread::sleep_for(500ms);
      shot_ppm(other);
      const auto a = Picture::read(before_), b = Picture::read(other);
      return !a.rgb.empty() && a.rgb == b.rgb;
    });
  }
  void find_icon() override {
    // The icon is what changed in the panel since the program started; a
    // host may still be placing it.
    const std::string after = home() / "panel-after.ppm";
    within(10s, [&] {
      shot_ppm(after);
      icon_ = changed_spot(Picture::read(before_), Picture::read(after), tray_left(), panel_top(),
                           panel_bottom());
      if (!icon_.known()) std::this_thread::sleep_for(200ms);
      return icon_.known();
    });
  }
  bool click_icon() override {
    if (!icon_.known()) return false;
    return run("xdotool mousemove " + std::to_string(icon_.x) + " " + std::to_string(icon_.y) + " click 1");
  }
  bool choose_show() override { return run("xdotool key Down") && run("xdotool key Return"); }
  void close_menu() override { run("xdotool key Escape"); }
  bool minimise(pid_t pid) override {
    const std::string w = window_id(pid);
    return !w.empty() && run("xdotool windowminimize " + w);
  }
  WindowState window(pid_t pid) override {
    WindowState out;
    const std::string w = window_id(pid);
    if (w.empty()) return out;
    out.exists = true;
    out.minimised =
        output_of("xprop -id " + w + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    out.focused = first_line("xdotool getactivewindow") == w;
    return out;
  }
  bool screenshot(const std::string& path) override { return run("import -window root " + quoted(path)); }
  // GTK puts a token it was given (an X11 startup id) on its client leader
  // window as _NET_STARTUP_ID, and takes the token's time for its focus
  // request; the program was started without one.
  std::optional<std::string> token_taken(pid_t pid) override {
    const std::string w = window_id(pid);
    if (w.empty()) return std::nullopt;
    // "WM_CLIENT_LEADER(WINDOW): window id # 0x2c00001"
    std::string leader = output_of("xprop -id " + w + " WM_CLIENT_LEADER");
    const auto hash = leader.find("# 0x");
    if (hash == std::string::npos) return std::nullopt;
    leader = leader.substr(hash + 2, leader.find_first_not_of("0123456789abcdefx", hash + 2) - hash - 2);
    const std::string id = output_of("xprop -id " + leader + " _NET_STARTUP_ID");
    if (id.find("not found") != std::string::npos) return std::string();
    const auto open = id.find('"'), close = id.rfind('"');
    if (open == std::string::npos || close <= open) return std::nullopt;
    return id.substr(open + 1, close - open - 1);
  }

 protected:
  // Where the panel's tray is: its rows, and the column it starts after.
  virtual int tray_left() { return 0; }
  virtual int panel_top() = 0;
  virtual int panel_bottom() = 0;
  // The program's managed window (GTK also makes unmapped ones of its name).
  static std::string window_id(pid_t pid) {
    std::istringstream ids(output_of("xdotool search --pid " + std::to_string(pid) + " --name '^Pemo$'"));
    for (std::string id; std::getline(ids, id);) {
      if (output_of("xprop -id " + id + " WM_STATE").find("window state:") != std::string::npos) return id;
    }
    return {};
  }
  // 8 bits a channel, as Picture reads: Debian 13's ImageMagick writes 16.
  bool shot_ppm(const std::string& path) { return run("import -window root -depth 8 ppm:" + quoted(path)); }
  std::string before_ = home() / "panel-before.ppm";
  Point icon_;
};

// Openbox with xfce4-panel (its status tray plugin alone, at the top) and dunst.
class XfceDunstHost final : public X11Host {
 public:
  std::string name() override {
    return "openbox " + first_line("dpkg-query -W -f='${Version}' openbox") + ", xfce4-panel " +
           first_line("dpkg-query -W -f='${Version}' xfce4-panel") + ", dunst " +
           first_line("dpkg-query -W -f='${Version}' dunst");
  }
  void start() override {
    const auto dir =
        std::filesystem::path(env_or_empty("XDG_CONFIG_HOME")) / "xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
    // The test bus starts nothing on demand: the panel's settings service too.
    xfconf_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/xfce4/xfconf/xfconfd"});
    ASSERT_TRUE(testing::eventually([] { return testing::has_bus_owner("org.xfce.Xfconf"); }))
        << "xfconfd did not come";
    wm_ = std::make_unique<testing::Child>(std::vector<std::string>{"openbox"});
    panel_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"xfce4-panel", "--disable-wm-check", "--sm-client-disable"});
    dunst_ = std::make_unique<testing::Child>(std::vector<std::string>{"dunst"});
    ASSERT_TRUE(testing::eventually([] {
      return testing::has_bus_owner("org.kde.StatusNotifierWatcher") &&
             testing::has_bus_owner("org.freedesktop.Notifications");
    })) << "xfce4-panel's watcher or dunst did not come";
  }
  // The panel's one plugin, after its handle: the first icon.
  void find_icon() override { icon_ = {25, 15}; }
  int shown(const std::string& body) override {
    // dunst keeps what it showed in its history once it closes.
    int n = 0;
    const auto history = nlohmann::json::parse(output_of("dunstctl history"), nullptr, false);
    if (history.is_object() && history["data"].is_array() && !history["data"].empty()) {
      for (const auto& h : history["data"][0]) n += h["body"].value("data", "") == body;
    }
    const std::string displayed = first_line("dunstctl count displayed");
    if (displayed.empty()) return -1;
    // dunstctl lists no body of what is on screen: Pemo is the only one notifying here.
    return n + std::atoi(displayed.c_str());
  }

 protected:
  int panel_top() override { return 0; }
  int panel_bottom() override { return 30; }

 private:
  std::unique_ptr<testing::Child> xfconf_, wm_, panel_, dunst_;
};

// KWin and plasmashell on X11, with Plasma's default panel at the bottom
// and Plasma's own notification server.
class PlasmaHost final : public X11Host {
 public:
  std::string name() override {
    return "plasmashell " + first_line("dpkg-query -W -f='${Version}' plasma-workspace") + ", kwin_x11 " +
           first_line("dpkg-query -W -f='${Version}' kwin-x11") + " (X11)";
  }
  void start() override {
    ::setenv("KDE_FULL_SESSION", "true", 1);
    // Plasma 6 (Debian 13) or 5 (Debian 12): its daemon's name says which.
    const bool six = std::filesystem::exists("/usr/bin/kded6");
    ::setenv("KDE_SESSION_VERSION", six ? "6" : "5", 1);
    ::setenv("XDG_SESSION_TYPE", "x11", 1);
    activities_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd"});
    // The test bus starts nothing on demand: the daemon that holds the
    // tray's watcher too.
    kded_ = std::make_unique<testing::Child>(std::vector<std::string>{six ? "kded6" : "kded5"});
    // Popups stay a minute (Plasma's own setting, 5 s by default), so the
    // test reads and clicks them however slow the machine is.
    std::ofstream(std::filesystem::path(env_or_empty("XDG_CONFIG_HOME")) / "plasmanotifyrc")
        << "[Notifications]\nPopupTimeout=60000\n";
    kwin_ = std::make_unique<testing::Child>(std::vector<std::string>{"env", "KWIN_COMPOSE=N", "kwin_x11"});
    shell_ = std::make_unique<testing::Child>(std::vector<std::string>{"plasmashell"});
    ASSERT_TRUE(within(120s, [] {
      return testing::has_bus_owner("org.kde.StatusNotifierWatcher") &&
             testing::has_bus_owner("org.freedesktop.Notifications") &&
             output_of(
                 "gdbus call --session --dest org.kde.StatusNotifierWatcher --object-path "
                 "/StatusNotifierWatcher --method org.freedesktop.DBus.Properties.Get "
                 "org.kde.StatusNotifierWatcher IsStatusNotifierHostRegistered")
                     .find("true") != std::string::npos;
    })) << "plasmashell's tray or notifications did not come";
    // The panel drawn (the watcher comes before it).
    std::this_thread::sleep_for(3s);
  }
  // Where the icon is: its colour, else what changed, else where the
  // default panel puts the first tray icon (the panel is never quite still:
  // its clock, its task manager).
  void find_icon() override {
    X11Host::find_icon();
    // Its colour first: the change also holds the neighbours it pushed aside.
    const Point coloured =
        icon_colour_spot(Picture::read(home() / "panel-after.ppm"), tray_left(), panel_top(), panel_bottom());
    if (coloured.known()) icon_ = coloured;
    if (!icon_.known()) icon_ = {1050, 998};
  }
  void before_program() override {
    X11Host::before_program();
    earlier_ = popups();
  }
  // Plasma's notification popups on screen that came after the program
  // started. Their text is not on the X server: Pemo is the only one
  // notifying since.
  int shown(const std::string&) override { return static_cast<int>(new_popups().size()); }
  bool clicks_notifications() override { return true; }
  bool click_notification(const std::string&) override {
    std::vector<std::string> now;
    // One is shown (the check before says how many): the one to click.
    if (!within(10s, [&] { return !(now = new_popups()).empty(); }) || now.size() != 1) return false;
    // The popup's middle is its text, which takes the default action
    // (its close button and the actions are at its edges).
    std::istringstream at(output_of("xdotool getwindowgeometry --shell " + now[0]));
    int x = -1, y = -1, width = 0, height = 0;
    for (std::string line; std::getline(at, line);) {
      const auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const int value = std::atoi(line.c_str() + eq + 1);
      if (key == "X") x = value;
      if (key == "Y") y = value;
      if (key == "WIDTH") width = value;
      if (key == "HEIGHT") height = value;
    }
    if (x < 0 || y < 0 || width <= 0 || height <= 0) return false;
    return run("xdotool mousemove " + std::to_string(x + width / 2) + " " + std::to_string(y + height / 2) +
               " click 1");
  }

 protected:
  // The task manager (which gains Pemo's window) is on the left.
  int tray_left() override { return 1280 / 2; }
  // Plasma 5's panel, and Plasma 6's floating one, without the wallpaper.
  int panel_top() override { return 1024 - 50; }
  int panel_bottom() override { return 1024; }

 private:
  // plasmashell's notification popups on screen, by window id.
  static std::vector<std::string> popups() {
    std::vector<std::string> out;
    std::istringstream ids(output_of("xdotool search --onlyvisible --class '^plasmashell$'"));
    for (std::string id; std::getline(ids, id);) {
      if (output_of("xprop -id " + id + " _NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NOTIFICATION") !=
          std::string::npos) {
        out.push_back(id);
      }
    }
    return out;
  }
  std::vector<std::string> new_popups() const {
    auto now = popups();
    std::erase_if(now, [&](const std::string& id) {
      return std::find(earlier_.begin(), earlier_.end(), id) != earlier_.end();
    });
    return now;
  }
  std::unique_ptr<testing::Child> activities_, kded_, kwin_, shell_;
  std::vector<std::string> earlier_;
};

// GNOME Shell with Debian's AppIndicator extension; the shell's own view
// through Eval (the test's helper extension turned on its unsafe mode),
// input through Mutter's remote desktop.
class GnomeHost final : public Host {
 public:
  std::string name() override {
    return "gnome-shell " + testing::shell_version() + ", AppIndicator extension " +
           first_line("dpkg-query -W -f='${Version}' gnome-shell-extension-appindicator");
  }
  void start() override {
    ASSERT_TRUE(testing::eventually([] { return testing::extension_state(kIndicatorUuid) == 1.0; }))
        << "the AppIndicator extension is not active (state " << testing::extension_state(kIndicatorUuid)
        << ")";
    ASSERT_TRUE(eval("1").has_value()) << "Eval is refused: the helper extension did not turn on unsafe mode";
    // The shell starts in its overview.
    input_.press_key(0xff1b /* Escape */);
  }
  bool click_icon() override {
    const auto at = eval("(() => { const i = " + kIndicator +
                         "; if (!i) return null; const [x, y] = i.get_transformed_position();"
                         " return [x + i.width / 2, y + i.height / 2]; })()");
    return at && at->is_array() && click_at((*at)[0], (*at)[1]);
  }
  std::optional<bool> menu_shown() override {
    const auto open = eval("(() => { const i = " + kIndicator + "; return !!(i && i.menu.isOpen); })()");
    if (!open || !open->is_boolean()) return std::nullopt;
    return open->get<bool>();
  }
  bool choose_show() override {
    const auto at = eval(
        "(() => { const i = " + kIndicator +
        "; const item = i && i.menu._getMenuItems().find(m => m.label && m.label.text === 'Mostra Pemo');"
        " if (!item) return null; const [x, y] = item.get_transformed_position();"
        " return [x + item.width / 2, y + item.height / 2]; })()");
    return at && at->is_array() && click_at((*at)[0], (*at)[1]);
  }
  void close_menu() override { input_.press_key(0xff1b); }
  bool minimise(pid_t pid) override {
    const auto done = eval("(() => { const w = " + window_of(pid) +
                           "; if (!w) return false; w.minimize(); return true; })()");
    return done && done->is_boolean() && done->get<bool>();
  }
  WindowState window(pid_t pid) override {
    const auto w = eval("(() => { const w = " + window_of(pid) +
                        "; return w ? [w.minimized, global.display.focus_window === w] : null; })()");
    if (!w || !w->is_array()) return {};
    return {true, (*w)[0].get<bool>(), (*w)[1].get<bool>()};
  }
  int shown(const std::string& body) override {
    const auto n = eval(
        "Main.messageTray.getSources().reduce((n, s) => n + s.notifications.filter(m => "
        "(m.bannerBodyText ?? m.body) === " +
        nlohmann::json(body).dump() + ").length, 0)");
    return n && n->is_number() ? n->get<int>() : -1;
  }
  bool screenshot(const std::string& path) override {
    return run(
        "gdbus call --session --dest org.gnome.Shell.Screenshot --object-path /org/gnome/Shell/Screenshot "
        "--method org.gnome.Shell.Screenshot.Screenshot false false " +
        quoted(path));
  }
  std::string windows() override {
    const auto w = eval(
        "global.get_window_actors().map(a => a.meta_window).map(w => [w.get_title(), w.get_pid(), "
        "w.minimized, global.display.focus_window === w])");
    return w ? w->dump() : "(unknown)";
  }

  static constexpr const char* kIndicatorUuid = "ubuntu-appindicators@ubuntu.com";

 private:
  // Pemo's icon in the top bar (the extension names its buttons "appindicator-...").
  inline static const std::string kIndicator =
      "Object.entries(Main.panel.statusArea).filter(([k]) => k.startsWith('appindicator-')).map(([, v]) => "
      "v)[0]";
  static std::string window_of(pid_t pid) {
    return "global.get_window_actors().map(a => a.meta_window).find(w => w.get_pid() === " +
           std::to_string(pid) + " && w.get_title() === 'Pemo')";
  }
  // The shell's answer (which it gives as JSON), or nullopt when it refused or failed.
  std::optional<nlohmann::json> eval(const std::string& js) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return std::nullopt;
    GVariant* r =
        g_dbus_connection_call_sync(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                                    g_variant_new("(s)", js.c_str()), G_VARIANT_TYPE("(bs)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (r == nullptr) return std::nullopt;
    gboolean ok = FALSE;
    const char* text = nullptr;
    g_variant_get(r, "(b&s)", &ok, &text);
    std::optional<nlohmann::json> out;
    if (ok) out = nlohmann::json::parse(text != nullptr ? text : "", nullptr, false);
    g_variant_unref(r);
    if (out && out->is_discarded()) out.reset();
    return out;
  }
  // The pointer put at (x, y) in the shell's own coordinates, then a press
  // and release of its left button through the remote desktop.
  bool click_at(const nlohmann::json& x, const nlohmann::json& y) {
    if (!x.is_number() || !y.is_number()) return false;
    const auto warped =
        eval("(() => { imports.gi.Clutter.get_default_backend().get_default_seat().warp_pointer(" +
             std::to_string(x.get<int>()) + ", " + std::to_string(y.get<int>()) + "); return true; })()");
    std::this_thread::sleep_for(200ms);
    return warped && input_.click();
  }

  testing::MutterRemoteInput input_;
};

struct Row {
  std::string compositor;  // PEMO_TEST_COMPOSITOR
  std::string desktop;     // XDG_CURRENT_DESKTOP, as the desktop's session sets it
  std::function<std::unique_ptr<Host>()> make;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.compositor; }

class RealHost : public ::testing::TestWithParam<Row> {
 protected:
  void say(const std::string& check, const std::string& what) {
    std::cout << "pemo hosts: " << host_name_ << ": " << check << ": " << what << "\n" << std::flush;
  }
  void shot(Host& host, const std::string& step) {
    const std::string folder = env_or_empty("PEMO_HOSTS_SHOTS");
    if (folder.empty()) return;
    const std::string path = folder + "/" + GetParam().compositor + "-" + step + ".png";
    say("screenshot", host.screenshot(path) ? path : "could not be taken: " + path);
  }
  std::string host_name_;
};

// The calls the host made to Pemo's item and menu from message `from` on.
std::string host_calls(const BusWatch& bus, std::size_t from) {
  std::string out;
  const auto all = bus.messages();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& m = all[i];
    if (m.type != "call") continue;
    if (m.interface == "org.kde.StatusNotifierItem" || m.interface == "com.canonical.dbusmenu") {
      std::string what = m.member;
      if (m.member == "Event" && m.strings.size() >= 1) what += "(" + m.strings[0] + ")";
      if (m.member == "Activate" || m.member == "SecondaryActivate" || m.member == "Event") {
        const std::string error = bus.error_for(m);
        what += error.empty() ? " answered" : " answered " + error;
      }
      if (out.find(what) == std::string::npos) out += (out.empty() ? "" : ", ") + what;
    }
  }
  return out.empty() ? "none" : out;
}

bool menu_calls_seen(const BusWatch& bus, std::size_t from) {
  const auto all = bus.messages();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& m = all[i];
    if (m.type == "call" && m.interface == "com.canonical.dbusmenu" &&
        (m.member == "AboutToShow" || m.member == "AboutToShowGroup" ||
         (m.member == "Event" && !m.strings.empty() && m.strings[0] == "opened"))) {
      return true;
    }
  }
  return false;
}

// The process of a bus connection, or -1.
pid_t pid_of(const std::string& unique_name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return -1;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                            g_variant_new("(s)", unique_name.c_str()), G_VARIANT_TYPE("(u)"),
                                            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (r == nullptr) return -1;
  guint32 pid = 0;
  g_variant_get(r, "(u)", &pid);
  g_variant_unref(r);
  return static_cast<pid_t>(pid);
}

// The program's Notify calls with `body` (GNOME's notification service
// passes each on to the shell: those are not counted).
std::vector<BusWatch::Message> notify_calls(const BusWatch& bus, const std::string& body, pid_t program) {
  std::vector<BusWatch::Message> out;
  for (const auto& m : bus.messages()) {
    if (m.type == "call" && m.interface == "org.freedesktop.Notifications" && m.member == "Notify" &&
        m.strings.size() >= 4 && m.strings[3] == body && pid_of(m.sender) == program) {
      out.push_back(m);
    }
  }
  return out;
}

TEST_P(RealHost, TrayMenuWindowAndOneNotification) {
  const Row& row = GetParam();
  SKIP_UNLESS_UNDER(row.compositor);
  ASSERT_FALSE(testing::program_path().empty()) << "PEMO_FIGURES_PROGRAM names no program";
  const auto started = Clock::now();
  testing::keyring_unlocked();
  testing::Standin standin;
  testing::signed_in(standin);
  auto host = row.make();
  host->start();
  ASSERT_FALSE(HasFatalFailure());
  host_name_ = host->name();
  const auto host_ready = Clock::now();
  BusWatch bus;
  ASSERT_TRUE(bus.monitoring()) << "the session bus refused a monitor";
  host->before_program();
  const std::string inspector = "127.0.0.1:" + std::to_string(testing::free_port());
  testing::RunningProgram pemo(
      {"XDG_CURRENT_DESKTOP=" + row.desktop, "WEBKIT_INSPECTOR_HTTP_SERVER=" + inspector});
  testing::RemotePage page(inspector);
  std::string why;
  ASSERT_TRUE(page.connect(60, why)) << why << "\nthe program said:\n" << pemo.log();

  // The icon registers with the host's watcher.
  const auto registered = [&] {
    for (const auto& m : bus.messages()) {
      if (m.type == "call" && m.member == "RegisterStatusNotifierItem") return true;
    }
    return false;
  };
  ASSERT_TRUE(testing::eventually(registered)) << "the program registered no item; it said:\n" << pemo.log();
  say("tray", "the item registered with the host's watcher");
  ASSERT_TRUE(testing::eventually([&] { return host->window(pemo.pid()).exists; }))
      << "the program's window never showed; the host's windows: " << host->windows() << "; pid "
      << pemo.pid();
  // The first poll only takes note of what is queued: the intervention is
  // queued after it and comes at the next (30 s later).
  ASSERT_TRUE(testing::eventually([&] {
    return !standin.requests("GET", "/rest/v1/intervention_log?").empty();
  })) << "the program never polled the stand-in";
  const std::string message = "Fai tre respiri lenti, con calma";
  standin.admin(HttpMethod::Post, "/admin/interventions",
                {{"email", "demo@pemo.local"}, {"message_text", message}});
  host->find_icon();
  shot(*host, "1-tray");

  // A left click on the icon, with the window minimised.
  ASSERT_TRUE(host->minimise(pemo.pid()));
  ASSERT_TRUE(testing::eventually([&] { return host->window(pemo.pid()).minimised; }))
      << "the window was not minimised: " << host->window(pemo.pid());
  const std::size_t before_click = bus.size();
  const bool clicked = host->click_icon();
  EXPECT_TRUE(clicked) << "the click on the icon could not be made";
  bool menu = false;
  if (clicked) {
    menu = within(5s, [&] {
      const auto own_view = host->menu_shown();
      return own_view ? *own_view : menu_calls_seen(bus, before_click);
    });
  }
  shot(*host, "2-left-click");
  say("left click", std::string(menu ? "the menu opened" : "no menu") + "; the host called " +
                        host_calls(bus, before_click));
  EXPECT_TRUE(menu) << "a left click on the icon opened no menu; the host called "
                    << host_calls(bus, before_click);

  // "Mostra Pemo" from that menu.
  if (menu) {
    const std::size_t before_choice = bus.size();
    EXPECT_TRUE(host->choose_show()) << "\"Mostra Pemo\" could not be chosen";
    const bool front = within(10s, [&] {
      const auto w = host->window(pemo.pid());
      return w.exists && !w.minimised && w.focused;
    });
    shot(*host, "3-mostra-pemo");
    say(
        "Mostra Pemo", "the window is " +
                           [&] {
                             std::ostringstream s;
                             s << host->window(pemo.pid());
                             return s.str();
                           }() +
                           "; the host called " + host_calls(bus, before_choice));
    EXPECT_TRUE(front) << "\"Mostra Pemo\" left the window " << host->window(pemo.pid());
  } else {
    say("Mostra Pemo", "not tried: no menu to choose it from");
  }
  host->close_menu();

  // One intervention, the window minimised.
  ASSERT_TRUE(host->minimise(pemo.pid()));
  ASSERT_TRUE(testing::eventually([&] { return host->window(pemo.pid()).minimised; }))
      << "the window was not minimised again: " << host->window(pemo.pid());
  EXPECT_TRUE(notify_calls(bus, message, pemo.pid()).empty())
      << "the intervention came before the window was minimised";
  ASSERT_TRUE(within(120s, [&] { return !notify_calls(bus, message, pemo.pid()).empty(); }))
      << "no notification of the intervention; the program said:\n"
      << pemo.log();
  // A second copy came 58 ms after the first where it was seen; 3 s is ample.
  std::this_thread::sleep_for(3s);
  const auto notified = notify_calls(bus, message, pemo.pid());
  // A busy server may still be drawing it.
  within(10s, [&] { return host->shown(message) != 0; });
  const int shown = host->shown(message);
  const bool front = within(10s, [&] {
    const auto w = host->window(pemo.pid());
    return w.exists && !w.minimised && w.focused;
  });
  // The cards with the message on the page, as the page counts them.
  const auto cards_now = [&] {
    std::string why;
    const auto n =
        page.evaluate("[...document.querySelectorAll('.toast')].filter(e => e.textContent.includes(" +
                          nlohmann::json(message).dump() + ")).length",
                      why);
    return std::make_pair(n, why);
  };
  const auto [cards, cards_why] = cards_now();
  shot(*host, "4-intervention");
  std::ostringstream seen;
  seen << notified.size() << " Notify call(s) with its text (replaces_id";
  for (const auto& n : notified) {
    seen << " " << (n.uints.empty() ? std::string("?") : std::to_string(n.uints[0]));
    // Plasma refuses the same words again within a moment (ExcessNotificationGeneration).
    if (const std::string refused = bus.error_for(n); !refused.empty()) seen << " refused: " << refused;
  }
  seen << "); the server shows " << (shown < 0 ? std::string("(cannot say)") : std::to_string(shown))
       << "; the window is " << host->window(pemo.pid())
       << "; cards with the message: " << (cards ? cards->dump() : "(unknown: " + cards_why + ")");
  say("intervention", seen.str());
  // A later call with the same words may only replace the one shown (replaces_id).
  const auto added = std::count_if(notified.begin(), notified.end(), [](const BusWatch::Message& n) {
    return n.uints.empty() || n.uints[0] == 0;
  });
  EXPECT_EQ(added, 1) << "one intervention, " << added << " new notifications";
  if (shown >= 0) {
    EXPECT_EQ(shown, 1) << "the server shows " << shown << " notifications of one intervention";
  }
  EXPECT_TRUE(front) << "the intervention left the window " << host->window(pemo.pid());
  EXPECT_TRUE(cards && cards->is_number() && cards->get<int>() >= 1) << "no card with the message";

  // A real click on that notification, the window minimised again: the
  // window comes with its card, with the token the server sent before its
  // ActionInvoked, if it sent one.
  if (host->clicks_notifications()) {
    ASSERT_TRUE(host->minimise(pemo.pid()));
    ASSERT_TRUE(testing::eventually([&] { return host->window(pemo.pid()).minimised; }))
        << "the window was not minimised before the click: " << host->window(pemo.pid());
    const std::size_t before_click = bus.size();
    const bool clicked_it = host->click_notification(message);
    EXPECT_TRUE(clicked_it) << "the notification could not be clicked (" << host->shown(message) << " shown)";
    std::optional<std::string> token;  // the server's, from its ActivationToken signal
    bool invoked = false;
    const auto read_signals = [&] {
      const auto all = bus.messages();
      for (std::size_t i = before_click; i < all.size(); ++i) {
        const auto& m = all[i];
        if (m.type != "signal" || m.interface != "org.freedesktop.Notifications") continue;
        if (m.member == "ActivationToken" && m.strings.size() == 1 && !invoked) token = m.strings[0];
        if (m.member == "ActionInvoked" && m.strings.size() == 1 && m.strings[0] == "default") invoked = true;
      }
      return invoked;
    };
    if (clicked_it) within(10s, read_signals);
    const bool front_again = clicked_it && within(10s, [&] {
                               const auto w = host->window(pemo.pid());
                               return w.exists && !w.minimised && w.focused;
                             });
    const auto taken = host->token_taken(pemo.pid());
    const auto [cards_then, cards_then_why] = cards_now();
    shot(*host, "5-notification-click");
    std::ostringstream clicked;
    clicked << (invoked ? "the server sent ActionInvoked(default)" : "no ActionInvoked(default)") << ", "
            << (!token
                    ? std::string("no ActivationToken before it")
                    : "ActivationToken " + nlohmann::json(*token).dump() + " before it (" +
                          (token->find("_TIME") != std::string::npos ? "an X11 startup id" : "an XDG token") +
                          ")")
            << "; the window is " << host->window(pemo.pid()) << "; the window took "
            << (!taken           ? std::string("(cannot say)")
                : taken->empty() ? "no token"
                                 : nlohmann::json(*taken).dump())
            << "; cards with the message: "
            << (cards_then ? cards_then->dump() : "(unknown: " + cards_then_why + ")");
    say("notification click", clicked.str());
    EXPECT_TRUE(invoked) << "the click on the notification invoked no default action";
    EXPECT_TRUE(front_again) << "the click on the notification left the window " << host->window(pemo.pid());
    if (token && taken) {
      EXPECT_EQ(*taken, *token) << "the window did not take the server's token";
    }
    EXPECT_TRUE(cards_then && cards_then->is_number() && cards_then->get<int>() >= 1)
        << "no card with the message after the click";
  } else {
    say("notification click", "not tried on this host");
  }
  say("cost",
      std::to_string(std::chrono::duration_cast<std::chrono::seconds>(host_ready - started).count()) +
          " s to the host, " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - started).count()) +
          " s in all");
  if (HasFailure()) std::cerr << "the program said:\n" << pemo.log();
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, RealHost,
    ::testing::Values(Row{"gnome-shell", "GNOME", [] { return std::make_unique<GnomeHost>(); }},
                      Row{"sway", "sway", [] { return std::make_unique<SwayHost>(); }},
                      Row{"x11-plasma", "KDE", [] { return std::make_unique<PlasmaHost>(); }},
                      Row{"x11-xfce", "XFCE", [] { return std::make_unique<XfceDunstHost>(); }}),
    [](const auto& info) {
      std::string name = info.param.compositor;
      for (auto& c : name) c = c == '-' ? '_' : c;
      return name;
    });

// The login before, under GNOME Shell: Pemo puts its extension in place; a
// helper extension of the test's own turns on the shell's unsafe mode (for
// Eval and the screenshot) and the AppIndicator extension is enabled, as a
// user enables it.
TEST(GnomeShellLogin, PemoAndTheAppIndicatorExtensionInPlace) {
  SKIP_UNLESS_UNDER("gnome-shell-login");
  testing::first_login_puts_the_extension_in_place();
  ASSERT_FALSE(HasFatalFailure());
  const std::string data = env_or_empty("XDG_DATA_HOME");
  const auto dir = (data.empty() ? home() / ".local/share" : std::filesystem::path(data)) /
                   "gnome-shell/extensions/pemo-test-unsafe@tests";
  std::filesystem::create_directories(dir);
  // Which shell comes next: the one installed (its version as the first login saw it).
  const int major = std::atoi(first_line("gnome-shell --version | grep -o '[0-9]*' | head -n 1").c_str());
  std::ofstream(dir / "metadata.json") << R"({"uuid": "pemo-test-unsafe@tests", "name": "test: unsafe mode",
    "description": "Eval for the tests", "shell-version": [")"
                                       << major << R"("]})";
  std::ofstream(dir / "extension.js")
      << (major >= 45
              ? "export default class { enable() { global.context.unsafe_mode = true; } disable() {} }\n"
              : "function init() { return { enable() { global.context.unsafe_mode = true; }, disable() {} }; "
                "}\n");
  GSettings* settings = g_settings_new("org.gnome.shell");
  auto on = testing::enabled_extensions();
  on.push_back("pemo-test-unsafe@tests");
  on.push_back(GnomeHost::kIndicatorUuid);
  std::vector<const char*> values;
  for (const auto& v : on) values.push_back(v.c_str());
  values.push_back(nullptr);
  ASSERT_TRUE(g_settings_set_strv(settings, "enabled-extensions", values.data()));
  g_settings_sync();
  g_object_unref(settings);
}

}  // namespace
}  // namespace pemo
