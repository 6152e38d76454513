#include "platform/activity/gnome/gnome_activity_source.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "platform/activity/glib_thread.hpp"
#include "platform/activity/process_info.hpp"

namespace pemo {
namespace {

constexpr auto kFirstAnswerWait = std::chrono::seconds(2);
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kObjectPath = "/com/belnox/pemo/Foreground";
constexpr const char* kInterface = "com.belnox.pemo.Foreground";

std::string text_of(GVariantDict* dict, const char* key) {
  const char* value = nullptr;
  return g_variant_dict_lookup(dict, key, "&s", &value) ? std::string(value) : std::string();
}

double number_of(GVariantDict* dict, const char* key) {
  gint32 value = 0;
  return g_variant_dict_lookup(dict, key, "i", &value) ? static_cast<double>(value) : 0.0;
}

}  // namespace

Result<ForegroundWindow> window_from_extension_report(GVariant* report) {
  using R = Result<ForegroundWindow>;
  if (report == nullptr || !g_variant_is_of_type(report, G_VARIANT_TYPE_VARDICT)) {
    return R::error("the GNOME extension sent a malformed window");
  }
  GVariantDict dict;
  g_variant_dict_init(&dict, report);
  const std::string id = text_of(&dict, "id");
  if (id.empty()) {
    g_variant_dict_clear(&dict);
    return R::error("no window has the focus");
  }
  ForegroundWindow out;
  out.window_id = "gnome-" + id;
  out.title = text_of(&dict, "title");
  out.app_name = text_of(&dict, "wm_class");
  guint32 pid = 0;
  if (g_variant_dict_lookup(&dict, "pid", "u", &pid)) out.pid = pid;
  out.x = number_of(&dict, "x");
  out.y = number_of(&dict, "y");
  out.width = number_of(&dict, "width");
  out.height = number_of(&dict, "height");
  g_variant_dict_clear(&dict);
  return out;
}

struct GnomeActivitySource::Listener {
  enum class State { starting, answered, ended };  // ended: no session bus

  Listener() {
    thread.start([this] { run(); });
  }
  ~Listener() { thread.stop(); }

  GlibThread thread;

  // Touched by the worker only.
  GDBusConnection* bus = nullptr;
  guint subscription = 0;
  GCancellable* call = nullptr;           // the latest GetWindow call, while it is pending
  int calls_pending = 0;                  // GetWindow calls whose callback has not run (cancelled ones too)
  std::uint64_t reports_before_call = 0;  // a signal heard after the call is newer than its answer

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::starting;
  std::string shell_owner;                       // unique name heard; empty while the shell is away
  std::uint64_t reports = 0;                     // signals heard from the shell so far
  std::optional<Result<ForegroundWindow>> last;  // the last report; none before the first

  void run();
  void shell_appeared(const char* owner);
  void shell_vanished();
  void forget_shell();  // drops the subscription and any pending call
  void answer(Result<ForegroundWindow> window, bool from_signal) {
    std::lock_guard lock(mutex);
    if (from_signal) ++reports;
    last = std::move(window);
    state = State::answered;
    changed.notify_all();
  }
};

namespace {

using Listener = GnomeActivitySource::Listener;

void on_window_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                       GVariant* parameters, gpointer data) {
  auto* l = static_cast<Listener*>(data);
  {
    // The bus already filters on the sender; a reply from a shell that has
    // gone since is dropped here.
    std::lock_guard lock(l->mutex);
    if (sender == nullptr || l->shell_owner != sender) return;
  }
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) return;
  GVariant* report = g_variant_get_child_value(parameters, 0);
  l->answer(window_from_extension_report(report), true);
  g_variant_unref(report);
}

void on_get_window(GObject* source, GAsyncResult* result, gpointer data) {
  auto* l = static_cast<Listener*>(data);
  --l->calls_pending;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  g_clear_object(&l->call);
  bool newer_report = false;
  {
    std::lock_guard lock(l->mutex);
    newer_report = l->reports != l->reports_before_call;
  }
  if (reply != nullptr) {
    GVariant* report = g_variant_get_child_value(reply, 0);
    if (!newer_report) l->answer(window_from_extension_report(report), false);
    g_variant_unref(report);
    g_variant_unref(reply);
  } else if (!newer_report) {
    // The shell is there without our extension (not installed, not enabled,
    // or installed after the shell started: Wayland reads it at the next
    // login). Its enable() signals the window, which this source then hears.
    std::string why = std::string("the GNOME extension of Pemo does not answer: ") +
                      (error != nullptr ? error->message : "no reply");
    l->answer(Result<ForegroundWindow>::error(why), false);
  }
  g_clear_error(&error);
}

void on_name_appeared(GDBusConnection*, const char*, const char* owner, gpointer data) {
  static_cast<Listener*>(data)->shell_appeared(owner);
}

void on_name_vanished(GDBusConnection*, const char*, gpointer data) {
  static_cast<Listener*>(data)->shell_vanished();
}

}  // namespace

void GnomeActivitySource::Listener::shell_appeared(const char* owner) {
  forget_shell();
  {
    std::lock_guard lock(mutex);
    shell_owner = owner;
  }
  // Only the shell's own connection: the sender is its unique name, so a
  // signal of the same shape from any other connection is never delivered.
  subscription =
      g_dbus_connection_signal_subscribe(bus, owner, kInterface, "WindowChanged", kObjectPath, nullptr,
                                         G_DBUS_SIGNAL_FLAGS_NONE, on_window_changed, this, nullptr);
  call = g_cancellable_new();
  {
    std::lock_guard lock(mutex);
    reports_before_call = reports;
  }
  ++calls_pending;
  g_dbus_connection_call(bus, owner, kObjectPath, kInterface, "GetWindow", nullptr, G_VARIANT_TYPE("(a{sv})"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, call, on_get_window, this);
}

void GnomeActivitySource::Listener::forget_shell() {
  if (call != nullptr) {
    g_cancellable_cancel(call);
    g_clear_object(&call);
  }
  if (subscription != 0) {
    g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
  }
}

void GnomeActivitySource::Listener::shell_vanished() {
  forget_shell();
  std::lock_guard lock(mutex);
  const bool was_there = !shell_owner.empty();
  shell_owner.clear();
  if (was_there || state == State::starting) {
    last = Result<ForegroundWindow>::error("GNOME Shell is not on the session bus");
    state = State::answered;
    changed.notify_all();
  }
}

void GnomeActivitySource::Listener::run() {
  g_main_context_push_thread_default(thread.context());
  GError* error = nullptr;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    answer(Result<ForegroundWindow>::error(std::string("no session bus: ") +
                                           (error != nullptr ? error->message : "")),
           false);
    {
      std::lock_guard lock(mutex);
      state = State::ended;
    }
    g_clear_error(&error);
    g_main_context_pop_thread_default(thread.context());
    return;
  }
  const guint watch = g_bus_watch_name_on_connection(bus, kShellName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                     on_name_appeared, on_name_vanished, this, nullptr);
  while (!thread.stopping())
    g_main_context_iteration(thread.context(), TRUE);  // sleeps until the shell speaks or the end
  g_bus_unwatch_name(watch);
  forget_shell();
  // A cancelled call still delivers its callback, which uses this listener.
  while (calls_pending > 0) g_main_context_iteration(thread.context(), TRUE);
  g_object_unref(bus);
  g_main_context_pop_thread_default(thread.context());
}

GnomeActivitySource::GnomeActivitySource(std::unique_ptr<ActivitySource> idle) : idle_(std::move(idle)) {}

GnomeActivitySource::~GnomeActivitySource() = default;

Result<ForegroundWindow> GnomeActivitySource::foreground_window() {
  using R = Result<ForegroundWindow>;
  if (listener_) {
    std::unique_lock lock(listener_->mutex);
    if (listener_->state == Listener::State::ended) {
      lock.unlock();
      listener_.reset();  // joins the ended worker; the next query tries the bus again
    }
  }
  if (!listener_) listener_ = std::make_unique<Listener>();
  Listener& l = *listener_;
  std::unique_lock lock(l.mutex);
  l.changed.wait_for(lock, kFirstAnswerWait, [&] { return l.state != Listener::State::starting; });
  if (!l.last) return R::error("GNOME Shell has not answered yet");
  R out = *l.last;
  lock.unlock();
  if (out.ok()) out->process_path = executable_of(out->pid);
  return out;
}

Result<bool> activate_in_gnome_shell() {
  using R = Result<bool>;
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    R out = R::error(std::string("no session bus: ") + (error != nullptr ? error->message : ""));
    g_clear_error(&error);
    return out;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, kShellName, kObjectPath, kInterface, "ActivateCallerWindow", nullptr, G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    R out = R::error(std::string("the GNOME extension of Pemo does not answer: ") +
                     (error != nullptr ? error->message : "no reply"));
    g_clear_error(&error);
    return out;
  }
  gboolean activated = FALSE;
  g_variant_get(reply, "(b)", &activated);
  g_variant_unref(reply);
  return activated != FALSE;
}

std::uint32_t GnomeActivitySource::tick_count_ms() { return monotonic_tick_ms(); }

Result<std::uint32_t> GnomeActivitySource::last_input_tick_ms() { return idle_->last_input_tick_ms(); }

}  // namespace pemo
