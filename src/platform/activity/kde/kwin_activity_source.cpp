#include "platform/activity/kde/kwin_activity_source.hpp"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/activity/glib_thread.hpp"
#include "platform/activity/process_info.hpp"

namespace pemo {
namespace {

constexpr auto kFirstReportWait = std::chrono::seconds(2);
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kObjectPath = "/com/belnox/pemo/ActiveWindow";
constexpr const char* kInterface = "com.belnox.pemo.ActiveWindow";

constexpr const char* kIntrospection = R"(<node>
  <interface name="com.belnox.pemo.ActiveWindow">
    <method name="Report"><arg name="window" type="s" direction="in"/></method>
  </interface>
</node>)";

// The script: one JSON text per report, "{}" when no window is active.
std::string script_text(const std::string& bus_name) {
  return R"JS(var service = ")JS" + bus_name + R"JS(";
function text(v) {
  if (v === undefined || v === null) return "";
  if (typeof v === "string") return v;
  try { return String.fromCharCode.apply(null, new Uint8Array(v)); } catch (e) { return String(v); }
}
var watched = null;
function report() {
  var w = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
  var out = {};
  if (w) {
    var g = w.frameGeometry;
    out = {id: String(w.internalId), title: text(w.caption), app: text(w.resourceClass), pid: w.pid || 0,
           x: g.x, y: g.y, width: g.width, height: g.height};
  }
  callDBus(service, ")JS" +
         std::string(kObjectPath) + R"JS(", ")JS" + std::string(kInterface) +
         R"JS(", "Report", JSON.stringify(out));
}
function activated(w) {
  if (watched) watched.frameGeometryChanged.disconnect(report);
  watched = w;
  if (w) w.frameGeometryChanged.connect(report);
  report();
}
if (workspace.windowActivated !== undefined) {
  workspace.windowActivated.connect(activated);
  activated(workspace.activeWindow);
} else {
  workspace.clientActivated.connect(activated);
  activated(workspace.activeClient);
}
)JS";
}

}  // namespace

struct KWinActivitySource::Service {
  enum class State { starting, running, ended };

  Service() {
    thread.start([this] { run(); });
  }
  ~Service() { thread.stop(); }

  GlibThread thread;

  std::mutex mutex;
  std::condition_variable changed;
  State state = State::starting;
  std::string error;
  std::string kwin_owner;                // unique name of KWin's connection: the only caller heard
  std::optional<nlohmann::json> report;  // the last one; none before the first

  void run();
  void end(std::string why) {
    std::lock_guard lock(mutex);
    state = State::ended;
    error = std::move(why);
    changed.notify_all();
  }
};

namespace {

using Service = KWinActivitySource::Service;

void on_method(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto* s = static_cast<Service*>(data);
  {
    std::lock_guard lock(s->mutex);
    if (sender == nullptr || s->kwin_owner != sender) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                 "only KWin reports the active window");
      return;
    }
  }
  if (g_strcmp0(method, "Report") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod",
                                               method);
    return;
  }
  const char* text = nullptr;
  g_variant_get(parameters, "(&s)", &text);
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_object()) {
    std::lock_guard lock(s->mutex);
    s->report = std::move(parsed);
    if (s->state == Service::State::starting) s->state = Service::State::running;
    s->changed.notify_all();
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable{on_method, nullptr, nullptr, {}};

// A synchronous call to KWin; the reply, or none with `error` set.
GVariant* call_kwin(GDBusConnection* bus, const char* path, const char* iface, const char* method,
                    GVariant* args, const GVariantType* reply_type, std::string& error) {
  GError* e = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.kde.KWin", path, iface, method, args, reply_type,
                                                G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &e);
  if (reply == nullptr) {
    error = std::string(method) + ": " + (e != nullptr ? e->message : "failed");
    g_clear_error(&e);
  }
  return reply;
}

// Loads the script file `script` as `plugin`, in place of an earlier one of
// that name (KWin refuses a second); false with `why` set when KWin did not.
bool load_kwin_script(GDBusConnection* bus, const std::filesystem::path& script, const std::string& plugin,
                      std::string& why) {
  std::string ignored;
  if (GVariant* r = call_kwin(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                              g_variant_new("(s)", plugin.c_str()), nullptr, ignored)) {
    g_variant_unref(r);
  }
  GVariant* r = call_kwin(bus, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                          g_variant_new("(ss)", script.c_str(), plugin.c_str()), G_VARIANT_TYPE("(i)"), why);
  if (r == nullptr) return false;
  gint32 id = -1;
  g_variant_get(r, "(i)", &id);
  g_variant_unref(r);
  if (id < 0) why = "KWin did not load the script";
  return id >= 0;
}

// The script that activates the normal windows of process `pid`, now or,
// when it has none yet (a window shown a moment ago), the first one added.
std::string activation_script(std::uint32_t pid) {
  return "var pid = " + std::to_string(pid) + R"JS(;
function own(w) { return w && w.pid === pid && w.normalWindow; }
function bring(w) {
  w.minimized = false;
  if (workspace.activeWindow !== undefined) workspace.activeWindow = w; else workspace.activeClient = w;
}
var all = workspace.windowList !== undefined ? workspace.windowList() : workspace.clientList();
var found = false;
for (var i = 0; i < all.length; ++i) {
  if (own(all[i])) { bring(all[i]); found = true; }
}
if (!found) {
  var added = workspace.windowAdded !== undefined ? workspace.windowAdded : workspace.clientAdded;
  var once = function (w) {
    if (!own(w)) return;
    added.disconnect(once);
    bring(w);
  };
  added.connect(once);
}
)JS";
}

}  // namespace

Result<bool> activate_in_kwin(std::uint32_t pid) {
  using R = Result<bool>;
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  if (bus == nullptr) {
    R out = R::error(std::string("no session bus: ") + (e != nullptr ? e->message : ""));
    g_clear_error(&e);
    return out;
  }
  // One name for every request: loading replaces the last request's script.
  const std::string plugin = "pemo-activate-window";
  const auto script = std::filesystem::path(g_get_user_runtime_dir()) / (plugin + ".js");
  std::string why;
  {
    std::ofstream out(script);
    out << activation_script(pid);
    if (!out.flush()) why = "cannot write " + script.string();
  }
  if (why.empty()) {
    load_kwin_script(bus, script, plugin, why);
  }
  if (why.empty()) {
    if (GVariant* r =
            call_kwin(bus, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr, why)) {
      g_variant_unref(r);
    }
  }
  g_object_unref(bus);
  // The file stays: KWin reads it on a thread of its own after start, and the
  // next request writes it again.
  if (!why.empty()) return R::error(why);
  return true;
}

void KWinActivitySource::Service::run() {
  g_main_context_push_thread_default(thread.context());
  GError* e = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
  std::string why;
  guint registration = 0;
  std::filesystem::path script;
  // One name for every run: loading replaces the script that an earlier run
  // which did not end cleanly left behind, so scripts do not pile up.
  const std::string plugin = "pemo-active-window";
  bool loaded = false;
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);

  if (bus == nullptr) {
    why = std::string("no session bus: ") + (e != nullptr ? e->message : "");
    g_clear_error(&e);
  } else if (GVariant* owner = g_dbus_connection_call_sync(
                 bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetNameOwner",
                 g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                 kCallTimeoutMs, nullptr, nullptr);
             owner == nullptr) {
    why = "KWin is not on the session bus";
  } else {
    const char* name = nullptr;
    g_variant_get(owner, "(&s)", &name);
    {
      std::lock_guard lock(mutex);
      kwin_owner = name;
    }
    g_variant_unref(owner);
    registration =
        g_dbus_connection_register_object(bus, kObjectPath, node->interfaces[0], &kVTable, this, nullptr, &e);
    if (registration == 0) {
      why = std::string("cannot export the report object: ") + (e != nullptr ? e->message : "");
      g_clear_error(&e);
    }
  }
  if (why.empty()) {
    // The script goes where only this user can write it.
    const char* runtime = g_get_user_runtime_dir();
    script = std::filesystem::path(runtime) / (plugin + ".js");
    std::ofstream(script) << script_text(g_dbus_connection_get_unique_name(bus));
    loaded = load_kwin_script(bus, script, plugin, why);
    if (loaded) {
      if (GVariant* r =
              call_kwin(bus, "/Scripting", "org.kde.kwin.Scripting", "start", nullptr, nullptr, why)) {
        g_variant_unref(r);
      }
    }
  }
  if (!why.empty()) {
    end(why);
  } else {
    while (!thread.stopping())
      g_main_context_iteration(thread.context(), TRUE);  // sleeps until a report or the end
    end("stopped");
  }

  if (loaded) {
    std::string ignored;
    if (GVariant* r = call_kwin(bus, "/Scripting", "org.kde.kwin.Scripting", "unloadScript",
                                g_variant_new("(s)", plugin.c_str()), nullptr, ignored)) {
      g_variant_unref(r);
    }
  }
  if (!script.empty()) {
    std::error_code ignored;
    std::filesystem::remove(script, ignored);
  }
  if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
  g_dbus_node_info_unref(node);
  if (bus != nullptr) g_object_unref(bus);
  g_main_context_pop_thread_default(thread.context());
}

KWinActivitySource::KWinActivitySource(std::unique_ptr<ActivitySource> idle) : idle_(std::move(idle)) {}

KWinActivitySource::~KWinActivitySource() = default;

Result<ForegroundWindow> KWinActivitySource::foreground_window() {
  using R = Result<ForegroundWindow>;
  if (service_) {
    std::unique_lock lock(service_->mutex);
    if (service_->state == Service::State::ended) {
      lock.unlock();
      service_.reset();  // joins the ended worker; the next lines start again
    }
  }
  if (!service_) service_ = std::make_unique<Service>();
  Service& s = *service_;
  std::unique_lock lock(s.mutex);
  s.changed.wait_for(lock, kFirstReportWait, [&] { return s.state != Service::State::starting; });
  if (s.state == Service::State::ended) return R::error(s.error);
  if (!s.report) return R::error("KWin has not reported the active window yet");
  const nlohmann::json& r = *s.report;
  if (!r.contains("id")) return R::error("no active window");
  ForegroundWindow out;
  const auto text = [&](const char* key) {
    const auto it = r.find(key);
    return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto number = [&](const char* key) {
    const auto it = r.find(key);
    return it != r.end() && it->is_number() ? it->get<double>() : 0.0;
  };
  out.window_id = "kwin-" + text("id");
  out.title = text("title");
  out.app_name = text("app");
  const double pid = number("pid");
  out.pid = pid > 0 && pid < 4294967296.0 ? static_cast<std::uint32_t>(pid) : 0;
  out.x = number("x");
  out.y = number("y");
  out.width = number("width");
  out.height = number("height");
  lock.unlock();
  out.process_path = executable_of(out.pid);
  return out;
}

std::uint32_t KWinActivitySource::tick_count_ms() { return monotonic_tick_ms(); }

Result<std::uint32_t> KWinActivitySource::last_input_tick_ms() { return idle_->last_input_tick_ms(); }

}  // namespace pemo
