#include "platform/activity/wayland/wayland_activity_source.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <list>
#include <optional>
#include <string_view>

#include "ext-idle-notify-v1-client-protocol.h"
#include "kde-idle-client-protocol.h"
#include "platform/activity/process_info.hpp"
#include "platform/activity/wayland/sway_tree.hpp"
#include "wlr-foreign-toplevel-management-unstable-v1-client-protocol.h"

namespace pemo {
namespace {

constexpr auto kStartWait = std::chrono::seconds(2);

// Where sway last placed a toplevel, and whose it is.
struct Placement {
  std::uint32_t pid = 0;
  double x = 0, y = 0, width = 0, height = 0;
};

struct Toplevel {
  WaylandActivitySource::Connection* owner = nullptr;
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::uint64_t serial = 0;
  std::string title, app_id, pending_title, pending_app_id;
  bool activated = false, pending_activated = false;
  // Written by the queries: the toplevel's sway container once found, and the
  // last placement read from it (kept while a read cannot tell).
  std::optional<std::int64_t> container;
  Placement placement;
};

}  // namespace

struct WaylandActivitySource::Connection {
  enum class State { starting, running, ended };

  explicit Connection(Options o) : options(std::move(o)) {}
  ~Connection() {
    if (worker.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(stop_fd, &one, sizeof one);
      worker.join();
    }
    if (stop_fd >= 0) ::close(stop_fd);
  }

  const Options options;
  int stop_fd = -1;
  std::thread worker;

  // Touched by the worker only.
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_foreign_toplevel_manager_v1* manager = nullptr;
  ext_idle_notifier_v1* ext_notifier = nullptr;
  ext_idle_notification_v1* ext_notification = nullptr;
  org_kde_kwin_idle* kde_idle = nullptr;
  org_kde_kwin_idle_timeout* kde_timeout = nullptr;
  std::uint64_t next_serial = 1;

  // Shared with the queries, under `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  State state = State::starting;
  std::string error;
  bool lists_windows = false;
  bool tells_idle = false;
  bool idle = false;
  std::uint32_t last_input = 0;
  std::list<Toplevel> toplevels;

  void run();
  bool set_up();
  void serve();
  void tear_down();
  void finish(std::string why) {
    std::lock_guard lock(mutex);
    state = State::ended;
    error = std::move(why);
    changed.notify_all();
  }
  void on_idled() {
    std::lock_guard lock(mutex);
    idle = true;
    last_input = monotonic_tick_ms() - options.idle_timeout_ms;
  }
  void on_resumed() {
    std::lock_guard lock(mutex);
    idle = false;
    last_input = monotonic_tick_ms();
  }
};

namespace {

using Conn = WaylandActivitySource::Connection;

void on_title(void* data, zwlr_foreign_toplevel_handle_v1*, const char* title) {
  auto* t = static_cast<Toplevel*>(data);
  std::lock_guard lock(t->owner->mutex);
  t->pending_title = title;
}
void on_app_id(void* data, zwlr_foreign_toplevel_handle_v1*, const char* app_id) {
  auto* t = static_cast<Toplevel*>(data);
  std::lock_guard lock(t->owner->mutex);
  t->pending_app_id = app_id;
}
void on_output(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void on_state(void* data, zwlr_foreign_toplevel_handle_v1*, wl_array* states) {
  auto* t = static_cast<Toplevel*>(data);
  bool activated = false;
  const auto* begin = static_cast<const std::uint32_t*>(states->data);
  for (std::size_t i = 0; i < states->size / sizeof(std::uint32_t); ++i) {
    if (begin[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED) activated = true;
  }
  std::lock_guard lock(t->owner->mutex);
  t->pending_activated = activated;
}
void on_done(void* data, zwlr_foreign_toplevel_handle_v1*) {
  auto* t = static_cast<Toplevel*>(data);
  std::lock_guard lock(t->owner->mutex);
  t->title = t->pending_title;
  t->app_id = t->pending_app_id;
  t->activated = t->pending_activated;
}
void on_closed(void* data, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* t = static_cast<Toplevel*>(data);
  Conn* owner = t->owner;
  zwlr_foreign_toplevel_handle_v1_destroy(handle);
  std::lock_guard lock(owner->mutex);
  owner->toplevels.remove_if([t](const Toplevel& each) { return &each == t; });
}
void on_parent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}

const zwlr_foreign_toplevel_handle_v1_listener kToplevelListener{on_title, on_app_id, on_output, on_output,
                                                                 on_state, on_done,   on_closed, on_parent};

void on_toplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* handle) {
  auto* c = static_cast<Conn*>(data);
  Toplevel* t = nullptr;
  {
    std::lock_guard lock(c->mutex);
    t = &c->toplevels.emplace_back();
    t->owner = c;
    t->handle = handle;
    t->serial = c->next_serial++;
  }
  zwlr_foreign_toplevel_handle_v1_add_listener(handle, &kToplevelListener, t);
}
void on_manager_finished(void* data, zwlr_foreign_toplevel_manager_v1*) {
  auto* c = static_cast<Conn*>(data);
  std::lock_guard lock(c->mutex);
  c->lists_windows = false;
}
const zwlr_foreign_toplevel_manager_v1_listener kManagerListener{on_toplevel, on_manager_finished};

void on_ext_idled(void* data, ext_idle_notification_v1*) { static_cast<Conn*>(data)->on_idled(); }
void on_ext_resumed(void* data, ext_idle_notification_v1*) { static_cast<Conn*>(data)->on_resumed(); }
const ext_idle_notification_v1_listener kExtIdleListener{on_ext_idled, on_ext_resumed};

void on_kde_idle(void* data, org_kde_kwin_idle_timeout*) { static_cast<Conn*>(data)->on_idled(); }
void on_kde_resumed(void* data, org_kde_kwin_idle_timeout*) { static_cast<Conn*>(data)->on_resumed(); }
const org_kde_kwin_idle_timeout_listener kKdeIdleListener{on_kde_idle, on_kde_resumed};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t version) {
  auto* c = static_cast<Conn*>(data);
  const std::string_view iface(interface);
  if (iface == wl_seat_interface.name && c->seat == nullptr) {
    c->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  } else if (iface == zwlr_foreign_toplevel_manager_v1_interface.name && c->options.windows &&
             c->manager == nullptr) {
    c->manager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_foreign_toplevel_manager_v1_interface, std::min(version, 3u)));
  } else if (iface == ext_idle_notifier_v1_interface.name && c->options.idle && c->ext_notifier == nullptr) {
    c->ext_notifier = static_cast<ext_idle_notifier_v1*>(
        wl_registry_bind(registry, name, &ext_idle_notifier_v1_interface, 1));
  } else if (iface == org_kde_kwin_idle_interface.name && c->options.idle && c->kde_idle == nullptr) {
    c->kde_idle =
        static_cast<org_kde_kwin_idle*>(wl_registry_bind(registry, name, &org_kde_kwin_idle_interface, 1));
  }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener{on_global, on_global_remove};

}  // namespace

void WaylandActivitySource::Connection::run() {
  if (set_up()) serve();
  tear_down();
}

// Binds the globals and asks for the toplevel list and idle notifications;
// two round trips.
bool WaylandActivitySource::Connection::set_up() {
  display = wl_display_connect(options.display.empty() ? nullptr : options.display.c_str());
  if (display == nullptr) {
    finish("cannot open the Wayland display");
    return false;
  }
  registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, this);
  if (wl_display_roundtrip(display) < 0) {
    finish("lost the Wayland display while opening it");
    return false;
  }
  if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_add_listener(manager, &kManagerListener, this);
  // The standard protocol first; KWin's older one where it is all there is.
  if (seat != nullptr && ext_notifier != nullptr) {
    ext_notification =
        ext_idle_notifier_v1_get_idle_notification(ext_notifier, options.idle_timeout_ms, seat);
    ext_idle_notification_v1_add_listener(ext_notification, &kExtIdleListener, this);
  } else if (seat != nullptr && kde_idle != nullptr) {
    kde_timeout = org_kde_kwin_idle_get_idle_timeout(kde_idle, seat, options.idle_timeout_ms);
    org_kde_kwin_idle_timeout_add_listener(kde_timeout, &kKdeIdleListener, this);
  }
  if (wl_display_roundtrip(display) < 0) {
    finish("lost the Wayland display while opening it");
    return false;
  }
  std::lock_guard lock(mutex);
  lists_windows = manager != nullptr;
  tells_idle = ext_notification != nullptr || kde_timeout != nullptr;
  last_input = monotonic_tick_ms();
  state = State::running;
  changed.notify_all();
  return true;
}

// Sleeps in poll() until the compositor sends events or the owner stops it.
void WaylandActivitySource::Connection::serve() {
  const int fd = wl_display_get_fd(display);
  for (;;) {
    while (wl_display_prepare_read(display) != 0) {
      if (wl_display_dispatch_pending(display) < 0) return finish("lost the Wayland display");
    }
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      return finish("lost the Wayland display");
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      wl_display_cancel_read(display);
      if (errno == EINTR) continue;
      return finish("cannot wait for the Wayland display");
    }
    if (fds[1].revents != 0) {
      wl_display_cancel_read(display);
      return finish("stopped");
    }
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
      if (wl_display_read_events(display) < 0) return finish("lost the Wayland display");
    } else {
      wl_display_cancel_read(display);
    }
    if (wl_display_dispatch_pending(display) < 0) return finish("lost the Wayland display");
  }
}

void WaylandActivitySource::Connection::tear_down() {
  if (display == nullptr) return;
  {
    std::lock_guard lock(mutex);
    for (auto& t : toplevels) zwlr_foreign_toplevel_handle_v1_destroy(t.handle);
    toplevels.clear();
  }
  if (manager != nullptr) zwlr_foreign_toplevel_manager_v1_destroy(manager);
  if (ext_notification != nullptr) ext_idle_notification_v1_destroy(ext_notification);
  if (ext_notifier != nullptr) ext_idle_notifier_v1_destroy(ext_notifier);
  if (kde_timeout != nullptr) org_kde_kwin_idle_timeout_release(kde_timeout);
  if (kde_idle != nullptr) org_kde_kwin_idle_destroy(kde_idle);
  if (seat != nullptr) wl_seat_destroy(seat);
  if (registry != nullptr) wl_registry_destroy(registry);
  wl_display_disconnect(display);
  display = nullptr;
}

WaylandActivitySource::WaylandActivitySource() : WaylandActivitySource(Options{}) {}
WaylandActivitySource::WaylandActivitySource(Options options) : options_(std::move(options)) {}
WaylandActivitySource::~WaylandActivitySource() = default;

Result<WaylandActivitySource::Connection*> WaylandActivitySource::connection() {
  using R = Result<Connection*>;
  if (conn_) {
    std::unique_lock lock(conn_->mutex);
    if (conn_->state == Connection::State::ended) {
      lock.unlock();
      conn_.reset();  // joins the ended worker
    }
  }
  if (!conn_) {
    auto next = std::make_unique<Connection>(options_);
    next->stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (next->stop_fd < 0) return R::error("cannot make an eventfd");
    next->worker = std::thread([c = next.get()] { c->run(); });
    conn_ = std::move(next);
  }
  std::unique_lock lock(conn_->mutex);
  if (!conn_->changed.wait_for(lock, kStartWait,
                               [&] { return conn_->state != Connection::State::starting; })) {
    return R::error("the Wayland display does not answer");
  }
  if (conn_->state == Connection::State::ended) return R::error(conn_->error);
  return conn_.get();
}

Result<ForegroundWindow> WaylandActivitySource::foreground_window() {
  using R = Result<ForegroundWindow>;
  auto opened = connection();
  if (!opened) return R::error(opened.error());
  Connection& c = **opened;
  ForegroundWindow out;
  std::uint64_t serial = 0;
  ToplevelClue clue;
  Placement placement;
  {
    std::lock_guard lock(c.mutex);
    if (!c.lists_windows) return R::error("the compositor does not list its windows");
    const Toplevel* active = nullptr;
    for (const auto& t : c.toplevels) {
      if (t.activated) active = &t;
    }
    if (active == nullptr) return R::error("no active window");
    serial = active->serial;
    out.window_id = "wl-" + std::to_string(serial);
    out.title = active->title;
    out.app_name = active->app_id;
    clue.title = active->title;
    clue.app_id = active->app_id;
    clue.container = active->container;
    clue.listed_with_app_id = static_cast<std::size_t>(
        std::count_if(c.toplevels.begin(), c.toplevels.end(),
                      [&](const Toplevel& t) { return t.app_id == active->app_id; }));
    placement = active->placement;
  }
  // Sway tells the pid and the place of its windows. Its answer and the
  // toplevel list's events may cross (a retitle in between), so the toplevel
  // keeps its last placement until a read finds its container again.
  if (!options_.sway_socket.empty()) {
    const auto windows = read_sway_windows(options_.sway_socket);
    const SwayWindow* found = windows ? sway_window_of(*windows, clue) : nullptr;
    if (found != nullptr) {
      placement = {found->pid, found->x, found->y, found->width, found->height};
      std::lock_guard lock(c.mutex);
      for (auto& t : c.toplevels) {
        if (t.serial != serial) continue;
        t.container = found->id;
        t.placement = placement;
      }
    }
  }
  out.pid = placement.pid;
  out.x = placement.x;
  out.y = placement.y;
  out.width = placement.width;
  out.height = placement.height;
  out.process_path = executable_of(out.pid);
  return out;
}

std::uint32_t WaylandActivitySource::tick_count_ms() { return monotonic_tick_ms(); }

Result<std::uint32_t> WaylandActivitySource::last_input_tick_ms() {
  using R = Result<std::uint32_t>;
  auto opened = connection();
  if (!opened) return R::error(opened.error());
  Connection& c = **opened;
  std::lock_guard lock(c.mutex);
  if (!c.tells_idle) return R::error("the compositor offers no idle notifications");
  return c.idle ? c.last_input : monotonic_tick_ms();
}

}  // namespace pemo
