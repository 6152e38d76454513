#pragma once
// The real program in a child process and its window as the X server sees
// it. Include last: Xlib defines macros (None, Bool, Status) that clash with
// the rest.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_process.hpp"
// clang-format off
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

namespace pemo::testing {

// Waits for a real process and a real X server, so real time is the only
// clock there is; every wait is bounded.
template <typename F>
bool eventually(F f, int seconds = 30) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Every window below `w` (itself included) titled `name`, in the X server's
// order.
inline void windows_named(Display* d, Window w, const char* name, std::vector<Window>& found) {
  // Other clients' windows may go away in the middle of the walk: such a
  // window is no match, not a reason for Xlib to end the test.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  char* title = nullptr;
  if (XFetchName(d, w, &title) && title != nullptr) {
    if (std::strcmp(title, name) == 0) found.push_back(w);
    XFree(title);
  }
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) windows_named(d, children[i], name, found);
    if (children) XFree(children);
  }
}

inline bool viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

// The window titled `name` that the server shows, else the first one so
// titled (GTK's hidden client leader carries the application's name too).
inline Window find_named(Display* d, Window w, const char* name) {
  std::vector<Window> found;
  windows_named(d, w, name, found);
  for (Window candidate : found) {
    if (viewable(d, candidate)) return candidate;
  }
  return found.empty() ? 0 : found.front();
}

// How many windows titled `name` the server shows.
inline int count_shown(Display* d, Window w, const char* name) {
  std::vector<Window> found;
  windows_named(d, w, name, found);
  int count = 0;
  for (Window candidate : found) count += viewable(d, candidate) ? 1 : 0;
  return count;
}

// Whether the keyboard focus is on `w` or inside it.
inline bool has_focus(Display* d, Window w) {
  Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  while (focus != 0 && focus != PointerRoot) {
    if (focus == w) return true;
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &n)) return false;
    if (children) XFree(children);
    if (parent == root) return parent == w;
    focus = parent;
  }
  return false;
}

// The ICCCM state the window manager gives the window (NormalState,
// IconicState...), or none when it has none (withdrawn, or no manager).
inline std::optional<long> wm_state(Display* d, Window w) {
  const Atom state = XInternAtom(d, "WM_STATE", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(d, w, state, 0, 2, False, state, &type, &format, &count, &after, &data) == Success &&
      type == state && format == 32 && count >= 1) {
    value = reinterpret_cast<long*>(data)[0];
  }
  if (data) XFree(data);
  return value;
}

// The program in a child process; its standard error into `stderr_path`
// when one is given; `env` added to (or replacing in) the test's own
// environment.
inline pid_t start_pemo(const std::string& stderr_path = "", const std::vector<std::string>& env = {}) {
  return start_program(PEMO_BINARY_DIR "/pemo", stderr_path, env);
}

inline void end_pemo(pid_t pid, Display* display) {
  if (pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  if (display) XCloseDisplay(display);
}

// A close request as a window manager sends it.
inline void request_close(Display* d, Window w) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, w, False, NoEventMask, &ev);
  XFlush(d);
}

}  // namespace pemo::testing
