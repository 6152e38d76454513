#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace pemo::testing {

// The test's own Xlib client of $DISPLAY, playing the desktop: makes windows,
// says which one is active, moves them and sends synthetic input. Every call
// waits until the server has done it (XSync). One thread; X11 headers stay in
// the .cpp so that their macros do not meet the tests'.
class X11Desktop {
 public:
  using WindowId = unsigned long;
  X11Desktop();
  ~X11Desktop();
  X11Desktop(const X11Desktop&) = delete;
  X11Desktop& operator=(const X11Desktop&) = delete;

  bool open() const { return dpy_ != nullptr; }

  // A mapped window of this process (with _NET_WM_PID unless `with_pid` is
  // false), class "pemo-test"/"PemoTest".
  WindowId create(int x, int y, unsigned width, unsigned height, const std::string& title,
                  bool with_pid = true);
  void set_title(WindowId win, const std::string& title);
  void move(WindowId win, int x, int y);
  void destroy(WindowId win);
  // Writes _NET_ACTIVE_WINDOW on the root (0: no active window), as a window
  // manager would; without one, nobody else does.
  void set_active_property(WindowId win);
  // Asks the running window manager to activate `win`, as a pager does.
  void request_active(WindowId win);
  WindowId active();
  // A top-level window (no window manager's frame around it) by its WM_NAME; 0 when none.
  WindowId find_by_title(const std::string& title);
  bool has_window_manager();
  // The window's origin in root coordinates.
  std::pair<int, int> root_position(WindowId win);
  // A synthetic pointer motion (XTest), which counts as user input.
  void fake_pointer_motion();

 private:
  unsigned long atom(const char* name);
  unsigned long window_property(WindowId win, const char* name, unsigned long type);

  void* dpy_;
  WindowId root_ = 0;
};

}  // namespace pemo::testing
