#include "platform/activity/x11/x11_activity_source.hpp"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/screensaver.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/activity/process_info.hpp"

namespace pemo {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Waits for one reply; an X error (BadWindow for a window that has gone, ...)
// or a lost connection gives none.
template <typename R, typename Cookie>
Reply<R> take(R* (*reply_fn)(xcb_connection_t*, Cookie, xcb_generic_error_t**), xcb_connection_t* c,
              Cookie cookie) {
  xcb_generic_error_t* error = nullptr;
  Reply<R> reply(reply_fn(c, cookie, &error));
  std::free(error);
  return reply;
}

// Titles and class names are short; anything longer is cut.
constexpr std::uint32_t kMaxTextLongs = 1024;

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property,
                                       xcb_atom_t type, std::uint32_t longs) {
  return xcb_get_property(c, 0, w, property, type, 0, longs);
}

std::string_view property_bytes(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 8) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply))};
}

std::optional<std::uint32_t> property_card32(const xcb_get_property_reply_t* reply) {
  if (reply == nullptr || reply->format != 32 || reply->value_len < 1) return std::nullopt;
  std::uint32_t value = 0;
  std::memcpy(&value, xcb_get_property_value(reply), sizeof value);
  return value;
}

std::string latin1_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

std::string window_id_text(xcb_window_t w) {
  std::array<char, 16> buf{};
  std::snprintf(buf.data(), buf.size(), "0x%08x", static_cast<unsigned>(w));
  return buf.data();
}

}  // namespace

struct X11ActivitySource::Connection {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = XCB_WINDOW_NONE;
  xcb_atom_t net_active_window = XCB_ATOM_NONE;
  xcb_atom_t net_wm_pid = XCB_ATOM_NONE;
  xcb_atom_t net_wm_name = XCB_ATOM_NONE;
  xcb_atom_t utf8_string = XCB_ATOM_NONE;
  bool screensaver = false;
  bool resource = false;  // X-Resource 1.2: client pids
  bool xwayland = false;  // the server is XWayland: native Wayland windows are not seen

  ~Connection() {
    if (c != nullptr) xcb_disconnect(c);
  }
};

namespace {

// The pid of the local client that made window `w`, from the server (one
// round trip); 0 when the server cannot tell (remote client, no X-Resource).
std::uint32_t client_pid(const X11ActivitySource::Connection& x, xcb_window_t w) {
  if (!x.resource) return 0;
  xcb_res_client_id_spec_t wanted{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
  auto reply = take(xcb_res_query_client_ids_reply, x.c, xcb_res_query_client_ids(x.c, 1, &wanted));
  if (!reply) return 0;
  for (auto it = xcb_res_query_client_ids_ids_iterator(reply.get()); it.rem > 0;
       xcb_res_client_id_value_next(&it)) {
    if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 && it.data->length >= 4) {
      return *xcb_res_client_id_value_value(it.data);
    }
  }
  return 0;
}

}  // namespace

X11ActivitySource::X11ActivitySource(std::string display) : display_(std::move(display)) {}
X11ActivitySource::~X11ActivitySource() = default;

// The open connection, opening one (a few round trips, once) when there is
// none or the previous one was lost.
Result<X11ActivitySource::Connection*> X11ActivitySource::connection() {
  using R = Result<Connection*>;
  if (conn_ && xcb_connection_has_error(conn_->c) != 0) conn_.reset();
  if (conn_) return conn_.get();

  auto next = std::make_unique<Connection>();
  int screen_number = 0;
  next->c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), &screen_number);
  if (xcb_connection_has_error(next->c) != 0) return R::error("cannot open the X display");

  auto screens = xcb_setup_roots_iterator(xcb_get_setup(next->c));
  for (int i = 0; i < screen_number && screens.rem > 0; ++i) xcb_screen_next(&screens);
  if (screens.rem <= 0) return R::error("the X display has no such screen");
  next->root = screens.data->root;

  constexpr std::array<std::string_view, 4> names{"_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_NAME",
                                                  "UTF8_STRING"};
  std::array<xcb_intern_atom_cookie_t, names.size()> cookies{};
  for (std::size_t i = 0; i < names.size(); ++i) {
    cookies[i] = xcb_intern_atom(next->c, 0, static_cast<std::uint16_t>(names[i].size()), names[i].data());
  }
  std::array<xcb_atom_t, names.size()> atoms{};
  bool interned = true;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto reply = take(xcb_intern_atom_reply, next->c, cookies[i]);
    if (reply) {
      atoms[i] = reply->atom;
    } else {
      interned = false;
    }
  }
  if (!interned) return R::error("cannot intern the EWMH atoms");
  next->net_active_window = atoms[0];
  next->net_wm_pid = atoms[1];
  next->net_wm_name = atoms[2];
  next->utf8_string = atoms[3];

  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(next->c, &xcb_screensaver_id);
  next->screensaver = ext != nullptr && ext->present != 0;
  const xcb_query_extension_reply_t* res = xcb_get_extension_data(next->c, &xcb_res_id);
  if (res != nullptr && res->present != 0) {
    // Client ids arrived in 1.2.
    auto version = take(xcb_res_query_version_reply, next->c, xcb_res_query_version(next->c, 1, 2));
    next->resource = version && (version->server_major > 1 || version->server_minor >= 2);
  }
  constexpr std::string_view kXWayland = "XWAYLAND";
  auto xwayland = take(xcb_query_extension_reply, next->c,
                       xcb_query_extension(next->c, kXWayland.size(), kXWayland.data()));
  next->xwayland = xwayland && xwayland->present != 0;
  if (xcb_connection_has_error(next->c) != 0) return R::error("lost the X display while opening it");

  conn_ = std::move(next);
  return conn_.get();
}

// Two round trips: the active window, then everything about it in one batch.
Result<ForegroundWindow> X11ActivitySource::foreground_window() {
  using R = Result<ForegroundWindow>;
  auto opened = connection();
  if (!opened) return R::error(opened.error());
  Connection& x = **opened;

  auto active =
      take(xcb_get_property_reply, x.c, ask_property(x.c, x.root, x.net_active_window, XCB_ATOM_WINDOW, 1));
  if (!active) return R::error("cannot read _NET_ACTIVE_WINDOW");
  const xcb_window_t w = property_card32(active.get()).value_or(XCB_WINDOW_NONE);
  if (w == XCB_WINDOW_NONE) {
    // XWayland leaves it None while a native Wayland window has the focus.
    return R::error(x.xwayland ? "the foreground window is unknown (not an X11 window)" : "no active window");
  }

  const auto pid_cookie = ask_property(x.c, w, x.net_wm_pid, XCB_ATOM_CARDINAL, 1);
  const auto geometry_cookie = xcb_get_geometry(x.c, w);
  const auto origin_cookie = xcb_translate_coordinates(x.c, w, x.root, 0, 0);
  const auto net_name_cookie = ask_property(x.c, w, x.net_wm_name, x.utf8_string, kMaxTextLongs);
  const auto name_cookie = ask_property(x.c, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, kMaxTextLongs);
  const auto class_cookie = ask_property(x.c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, kMaxTextLongs);
  // Every reply is collected, so none is left queued in the connection.
  auto pid_reply = take(xcb_get_property_reply, x.c, pid_cookie);
  auto geometry = take(xcb_get_geometry_reply, x.c, geometry_cookie);
  auto origin = take(xcb_translate_coordinates_reply, x.c, origin_cookie);
  auto net_name = take(xcb_get_property_reply, x.c, net_name_cookie);
  auto name = take(xcb_get_property_reply, x.c, name_cookie);
  auto wm_class = take(xcb_get_property_reply, x.c, class_cookie);

  if (!geometry || !origin) return R::error("the active window " + window_id_text(w) + " is gone");
  // A window without _NET_WM_PID (Xaw, Tk, raw Xlib) is still a window: its
  // pid comes from the server when its client is local, and a process whose
  // executable cannot be read (another user's) gives an empty path.
  std::uint32_t pid = property_card32(pid_reply.get()).value_or(0);
  if (pid == 0) pid = client_pid(x, w);

  ForegroundWindow out;
  out.process_path = executable_of(pid);
  out.window_id = window_id_text(w);
  out.x = origin->dst_x;
  out.y = origin->dst_y;
  out.width = geometry->width;
  out.height = geometry->height;
  out.pid = pid;
  if (net_name && net_name->type == x.utf8_string) {
    out.title = std::string(property_bytes(net_name.get()));
  } else if (name && name->type == XCB_ATOM_STRING) {
    out.title = latin1_to_utf8(property_bytes(name.get()));
  }
  // WM_CLASS is "instance\0class\0": the class names the application.
  const std::string_view classes = property_bytes(wm_class.get());
  const std::string_view instance = classes.substr(0, classes.find('\0'));
  std::string_view rest = instance.size() < classes.size() ? classes.substr(instance.size() + 1) : "";
  rest = rest.substr(0, rest.find('\0'));
  out.app_name = latin1_to_utf8(rest.empty() ? instance : rest);
  return out;
}

std::uint32_t X11ActivitySource::tick_count_ms() { return monotonic_tick_ms(); }

// One round trip.
Result<std::uint32_t> X11ActivitySource::last_input_tick_ms() {
  using R = Result<std::uint32_t>;
  auto opened = connection();
  if (!opened) return R::error(opened.error());
  Connection& x = **opened;
  if (!x.screensaver) return R::error("the X display has no MIT-SCREEN-SAVER extension");
  auto info = take(xcb_screensaver_query_info_reply, x.c, xcb_screensaver_query_info(x.c, x.root));
  if (!info) return R::error("cannot read the idle time");
  // Wrapping arithmetic, like the tick count itself.
  return static_cast<std::uint32_t>(tick_count_ms() - info->ms_since_user_input);
}

}  // namespace pemo
