// Watches the program's window from outside, for bench/footprint:
//   window-probe wait START   prints "mapped S" and "painted S": seconds from
//                             START (Unix time, as `date +%s.%N` prints it)
//                             until the window "Pemo" is viewable, and until
//                             its contents are first not of one colour
//   window-probe close        asks the window manager's way to close it
//                             (WM_DELETE_WINDOW), as the title bar's button does
// Polls every 5 ms; gives up after 60 s (exit code 1).
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> own(T* p) {
  return Reply<T>(p, &std::free);
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto r = own(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name),
                                     nullptr));
  return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::string text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
  auto r = own(
      xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr));
  if (!r) return {};
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

// The program's window: class "Pemo" (WM_CLASS is the instance, a NUL, the
// class and a NUL), title "Pemo".
bool is_pemo(xcb_connection_t* c, xcb_window_t w) {
  const std::string wm_class = text_property(c, w, XCB_ATOM_WM_CLASS);
  const auto nul = wm_class.find('\0');
  return nul != std::string::npos &&
         std::string_view(wm_class).substr(nul + 1) == std::string_view("Pemo\0", 5) &&
         text_property(c, w, XCB_ATOM_WM_NAME) == "Pemo";
}

// The first toplevel of the program's class below `w`, depth first.
xcb_window_t find(xcb_connection_t* c, xcb_window_t w, int depth) {
  if (is_pemo(c, w)) return w;
  if (depth > 3) return XCB_WINDOW_NONE;
  auto tree = own(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return XCB_WINDOW_NONE;
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
    if (auto found = find(c, kids[i], depth + 1); found != XCB_WINDOW_NONE) return found;
  }
  return XCB_WINDOW_NONE;
}

bool viewable(xcb_connection_t* c, xcb_window_t w) {
  auto r = own(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// True once the window holds more than one colour (text, a border, a picture).
bool painted(xcb_connection_t* c, xcb_window_t w) {
  auto geo = own(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  if (!geo || geo->width == 0 || geo->height == 0) return false;
  auto img = own(xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, w, 0, 0, geo->width, geo->height, ~0u), nullptr));
  if (!img) return false;
  const auto* px = reinterpret_cast<const uint32_t*>(xcb_get_image_data(img.get()));
  const int n = xcb_get_image_data_length(img.get()) / 4;
  for (int i = 1; i < n; ++i) {
    if ((px[i] & 0xffffffu) != (px[0] & 0xffffffu)) return true;
  }
  return false;
}

double now_unix() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "close" && !(mode == "wait" && argc > 2)) {
    std::fprintf(stderr, "usage: window-probe wait START | window-probe close\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "window-probe: no X display\n");
    return 2;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const double start = mode == "wait" ? std::strtod(argv[2], nullptr) : now_unix();
  const auto tick = std::chrono::milliseconds(5);
  xcb_window_t w = XCB_WINDOW_NONE;
  bool mapped = false;
  while (now_unix() - start < 60) {
    if (w == XCB_WINDOW_NONE) w = find(c, root, 0);
    if (w != XCB_WINDOW_NONE && mode == "close") {
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = w;
      ev.type = atom(c, "WM_PROTOCOLS");
      ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
      ev.data.data32[1] = XCB_CURRENT_TIME;
      xcb_send_event(c, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
      xcb_flush(c);
      xcb_disconnect(c);
      return 0;
    }
    if (w != XCB_WINDOW_NONE && !mapped && viewable(c, w)) {
      mapped = true;
      std::printf("mapped %.3f\n", now_unix() - start);
      std::fflush(stdout);
    }
    if (mapped && painted(c, w)) {
      std::printf("painted %.3f\n", now_unix() - start);
      xcb_disconnect(c);
      return 0;
    }
    std::this_thread::sleep_for(tick);
  }
  std::fprintf(stderr, "window-probe: no %s window within 60 s\n", mapped ? "painted" : "mapped");
  xcb_disconnect(c);
  return 1;
}
