/*
 * Drives the X server named by $DISPLAY through Xlib for tests: the constructor opens the display
 * and the root window, and every other call except open() expects that display to be open. Window
 * creation, title changes, moves, destruction and synthetic pointer motion each end with XSync, so
 * the server has applied the request before the call returns. Activity is either written straight
 * into the root's _NET_ACTIVE_WINDOW or requested from a window manager with an EWMH client
 * message; active() and has_window_manager() read root properties back through one single-item
 * 32-bit reader.
 */
#include "platform/activity/doubles/x11_desktop.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <unistd.h>

namespace pemo::testing {
namespace {

Display* as_display(void* p) { return static_cast<Display*>(p); }

}  // namespace

X11Desktop::X11Desktop() : dpy_(XOpenDisplay(nullptr)) {
  // Without a display root_ stays 0 and open() reports false.
  if (dpy_ != nullptr) root_ = DefaultRootWindow(as_display(dpy_));
}

X11Desktop::~X11Desktop() {
  if (dpy_ != nullptr) XCloseDisplay(as_display(dpy_));
}

// With only_if_exists set to False, XInternAtom creates an atom that does not exist yet, so the
// lookup always yields one.
unsigned long X11Desktop::atom(const char* name) { return XInternAtom(as_display(dpy_), name, False); }

X11Desktop::WindowId X11Desktop::create(int x, int y, unsigned width, unsigned height,
                                        const std::string& title, bool with_pid) {
  Display* d = as_display(dpy_);
  const Window win = XCreateSimpleWindow(d, root_, x, y, width, height, 0, 0, 0);
  if (with_pid) {
    // Format-32 property data is passed to Xlib as longs, hence a long rather than pid_t.
    const long pid = ::getpid();
    XChangeProperty(d, win, atom("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
  }
  char instance[] = "pemo-test";
  char klass[] = "PemoTest";
  XClassHint hint{instance, klass};
  XSetClassHint(d, win, &hint);
  set_title(win, title);
  XMapWindow(d, win);
  // Without the sync the window might not be mapped when the test queries the desktop.
  XSync(d, False);
  return win;
}

void X11Desktop::set_title(WindowId win, const std::string& title) {
  XChangeProperty(as_display(dpy_), win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
  XSync(as_display(dpy_), False);
}

void X11Desktop::move(WindowId win, int x, int y) {
  XMoveWindow(as_display(dpy_), win, x, y);
  XSync(as_display(dpy_), False);
}

void X11Desktop::destroy(WindowId win) {
  XDestroyWindow(as_display(dpy_), win);
  XSync(as_display(dpy_), False);
}

void X11Desktop::set_active_property(WindowId win) {
  const long value = static_cast<long>(win);
  XChangeProperty(as_display(dpy_), root_, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&value), 1);
  XSync(as_display(dpy_), False);
}

void X11Desktop::request_active(WindowId win) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = win;
  ev.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;  // source indication: a pager
  ev.xclient.data.l[1] = CurrentTime;
  // EWMH activation requests go to the root with both substructure masks so the window manager,
  // which selects redirect on the root, receives them.
  XSendEvent(as_display(dpy_), root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(as_display(dpy_), False);
}

unsigned long X11Desktop::window_property(WindowId win, const char* name, unsigned long type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  unsigned long out = 0;
  if (XGetWindowProperty(as_display(dpy_), win, atom(name), 0, 1, False, type, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1 && format == 32) {
    out = *reinterpret_cast<unsigned long*>(data);  // Xlib hands 32-bit items out as longs
  }
  if (data != nullptr) XFree(data);
  return out;
}

X11Desktop::WindowId X11Desktop::active() { return window_property(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW); }

bool X11Desktop::has_window_manager() {
  return window_property(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW) != 0;
}

std::pair<int, int> X11Desktop::root_position(WindowId win) {
  int x = 0;
  int y = 0;
  Window child = None;
  XTranslateCoordinates(as_display(dpy_), win, root_, 0, 0, &x, &y, &child);
  return {x, y};
}

void X11Desktop::fake_pointer_motion() {
  // Screen -1 means the current screen; the pointer moves to (5, 5) of the root.
  XTestFakeMotionEvent(as_display(dpy_), -1, 5, 5, CurrentTime);
  XSync(as_display(dpy_), False);
}

X11Desktop::WindowId X11Desktop::find_by_title(const std::string& title) {
  Display* d = as_display(dpy_);
  Window root_back = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (XQueryTree(d, root_, &root_back, &parent, &children, &count) == 0) return 0;
  WindowId found = 0;
  // Only the direct children of the root are searched, and the first title match ends the loop.
  for (unsigned i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) != 0 && name != nullptr) {
      if (title == name) found = children[i];
      XFree(name);
    }
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace pemo::testing
