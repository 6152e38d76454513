#include "platform/desktop/notifications/dbus_notifier.hpp"

#include <algorithm>
#include <string_view>
#include <utility>

#include "platform/desktop/main_thread.hpp"

namespace pemo {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Ids of our notifications kept for their clicks at most.
constexpr std::size_t kOursKept = 64;

// The icon as the "image-data" hint: width, height, row stride, alpha, bits
// per sample, channels, pixels. None when the icon is empty or malformed.
GVariant* image_hint(const RgbaIcon& icon) {
  const auto pixels = icon.width * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != pixels) return nullptr;
  GVariant* data = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, icon.rgba.data(), icon.rgba.size(), 1);
  return g_variant_ref_sink(g_variant_new("(iiibii@ay)", static_cast<gint32>(icon.width),
                                          static_cast<gint32>(icon.height),
                                          static_cast<gint32>(icon.width * 4), TRUE, 8, 4, data));
}

}  // namespace

struct DbusNotifier::Glue {
  struct Sent {
    DbusNotifier* self;
    Words words;
    Done done;
  };
  // Ends one call of `self`: its reply (the caller's to unref), or null and its failure.
  static GVariant* finish(DbusNotifier* self, GObject* source, GAsyncResult* result, GError** error) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
    --self->calls_;
    return reply;
  }
  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Sent*>(data);
    GError* error = nullptr;
    GVariant* reply = finish(call->self, source, result, &error);
    guint32 id = 0;
    if (reply != nullptr) {
      g_variant_get(reply, "(u)", &id);
      g_variant_unref(reply);
    }
    const bool dropped = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!dropped) {
      if (call->done)
        call->done(reply != nullptr ? ok_status() : Status::error(call->self->failure_text(error)));
      call->self->sent(call->words, id);
    }
    g_clear_error(&error);
    delete call;
  }
  static void looked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    GError* error = nullptr;
    GVariant* reply = finish(self, source, result, &error);
    g_clear_error(&error);
    if (reply != nullptr) g_variant_unref(reply);
    std::lock_guard lock(self->mu_);
    self->known_ = reply != nullptr ? Known::Yes : Known::No;
    self->looking_ = false;
    self->changed_.notify_all();
  }
  // The service's owner: ids and tokens are that owner's; another one's
  // (a restarted daemon) mean nothing.
  static void owned(DbusNotifier* self, const std::string& owner) {
    if (owner == self->owner_) return;
    self->owner_ = owner;
    self->ours_.clear();
    self->tokens_.clear();
    std::erase_if(self->recent_, [](const auto& entry) { return !entry.second.under_way; });
  }
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    owned(static_cast<DbusNotifier*>(self), owner);
  }
  static void vanished(GDBusConnection*, const gchar*, gpointer self) {
    owned(static_cast<DbusNotifier*>(self), "");
  }
  static void signal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* member,
                     GVariant* params, gpointer self) {
    static_cast<DbusNotifier*>(self)->signal(sender, member, params);
  }
};

DbusNotifier::DbusNotifier(std::string app_name, const RgbaIcon& icon, std::chrono::milliseconds limit,
                           std::string desktop_entry, Clock* clock)
    : app_name_(std::move(app_name)),
      limit_(limit),
      desktop_entry_(std::move(desktop_entry)),
      clock_(clock != nullptr ? *clock : system_clock_),
      image_(image_hint(icon)),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)),
      cancel_(g_cancellable_new()) {
  // No look yet: asking the bus about the service would start an
  // activatable one that may never come up; the first available() looks.
  thread_ = std::thread([this] { serve(); });
}

DbusNotifier::~DbusNotifier() {
  post([this] { g_main_loop_quit(loop_); });
  thread_.join();
  g_object_unref(cancel_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
  if (image_ != nullptr) g_variant_unref(image_);
}

void DbusNotifier::post(std::function<void()> fn) {
  g_main_context_invoke_full(
      context_, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void DbusNotifier::serve() {
  g_main_context_push_thread_default(context_);
  g_main_loop_run(loop_);
  // Cancelled calls still answer, through this context: wait for them so
  // nothing runs after the notifier is gone.
  g_cancellable_cancel(cancel_);
  while (calls_ > 0) g_main_context_iteration(context_, TRUE);
  forget_bus();
  g_main_context_pop_thread_default(context_);
}

GDBusConnection* DbusNotifier::bus(std::string& failure) {
  if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) forget_bus();
  if (bus_ == nullptr) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, &error);
    if (bus_ == nullptr) {
      failure = error != nullptr ? error->message : "bus di sessione non disponibile";
      g_clear_error(&error);
      return nullptr;
    }
    // Before any Notify, so that the owner is known before its answer. Only
    // watched: a watch starts no activatable service.
    owner_watch_ = g_bus_watch_name_on_connection(bus_, kService, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  &Glue::appeared, &Glue::vanished, this, nullptr);
    signals_ = g_dbus_connection_signal_subscribe(bus_, kService, kInterface, nullptr, kPath, nullptr,
                                                  G_DBUS_SIGNAL_FLAGS_NONE, &Glue::signal, this, nullptr);
  }
  return bus_;
}

void DbusNotifier::forget_bus() {
  if (bus_ == nullptr) return;
  g_bus_unwatch_name(owner_watch_);
  g_dbus_connection_signal_unsubscribe(bus_, signals_);
  owner_watch_ = signals_ = 0;
  Glue::owned(this, "");
  g_clear_object(&bus_);
}

void DbusNotifier::look() {
  std::string failure;
  GDBusConnection* connection = bus(failure);
  if (connection == nullptr) {
    std::lock_guard lock(mu_);
    known_ = Known::No;
    looking_ = false;
    changed_.notify_all();
    return;
  }
  ++calls_;
  g_dbus_connection_call(connection, kService, kPath, kInterface, "GetServerInformation", nullptr,
                         G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit_.count()),
                         cancel_, &Glue::looked, this);
}

void DbusNotifier::send(const std::string& title, const std::string& body, Done done) {
  std::string failure;
  GDBusConnection* connection = bus(failure);
  if (connection == nullptr) {
    if (done) done(Status::error(std::move(failure)));
    return;
  }
  const std::int64_t now = clock_.monotonic_ms();
  std::erase_if(recent_, [now](const auto& entry) {
    return !entry.second.under_way && now - entry.second.at_ms > kReplaceWindowMs;
  });
  Words words{title, body};
  Recent& recent = recent_[words];
  if (recent.under_way) {
    // Its id is needed to replace it.
    recent.waiting.push_back(
        [this, title, body, done = std::move(done)]() mutable { send(title, body, std::move(done)); });
    return;
  }
  const std::uint32_t replaces = recent.id;
  recent.under_way = true;
  recent.at_ms = now;
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (image_ != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_);
  if (!desktop_entry_.empty()) {
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(desktop_entry_.c_str()));
  }
  // A click on the notification is its default action; the label shows
  // where a service lists actions.
  const gchar* const actions[] = {"default", "Mostra Pemo", nullptr};
  GVariant* args = g_variant_new("(susss^asa{sv}i)", app_name_.c_str(), replaces, "", title.c_str(),
                                 body.c_str(), actions, &hints, -1);
  ++calls_;
  g_dbus_connection_call(connection, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit_.count()), cancel_, &Glue::sent,
                         new Glue::Sent{this, std::move(words), std::move(done)});
}

void DbusNotifier::sent(const Words& words, std::uint32_t id) {
  const auto it = recent_.find(words);
  if (it == recent_.end()) return;
  auto waiting = std::move(it->second.waiting);
  it->second.waiting.clear();
  it->second.under_way = false;
  if (id == 0) {
    // Nothing new shows. A refused replacement (Plasma refuses the same
    // words again within a moment) leaves the one it was to replace showing.
    if (it->second.id == 0) recent_.erase(it);
  } else {
    it->second.id = id;
    if (!ours(id)) ours_.push_back(id);
    // A service that never says which it closed cannot grow the list.
    while (ours_.size() > kOursKept) forget(ours_.front());
  }
  for (auto& again : waiting) again();
}

bool DbusNotifier::ours(std::uint32_t id) const {
  return std::find(ours_.begin(), ours_.end(), id) != ours_.end();
}

void DbusNotifier::forget(std::uint32_t id) {
  std::erase(ours_, id);
  tokens_.erase(id);
  std::erase_if(recent_,
                [id](const auto& entry) { return !entry.second.under_way && entry.second.id == id; });
}

void DbusNotifier::signal(const char* sender, const char* member, GVariant* params) {
  // Anyone on the bus can send a signal that looks like the service's.
  if (sender == nullptr || owner_.empty() || owner_ != sender) return;
  const std::string_view m = member;
  guint32 id = 0;
  if (m == "NotificationClosed" && g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
    g_variant_get(params, "(uu)", &id, nullptr);
    forget(id);
    return;
  }
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) return;
  const gchar* text = nullptr;
  g_variant_get(params, "(u&s)", &id, &text);
  if (!ours(id)) return;
  if (m == "ActivationToken") {
    // An XDG activation token, or an X11 startup id on X11: either way the
    // desktop's to read.
    tokens_[id] = text;
  } else if (m == "ActionInvoked") {
    std::string token;
    if (const auto it = tokens_.find(id); it != tokens_.end()) {
      token = std::move(it->second);
      tokens_.erase(it);
    }
    if (std::string_view(text) != "default") return;
    on_main_thread([handler = handler_, token = std::move(token)] {
      if (handler->fn) handler->fn(token);
    });
  }
}

std::string DbusNotifier::failure_text(GError* error) const {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return "il servizio di notifiche non ha risposto entro " + std::to_string(limit_.count()) + " ms";
  }
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

void DbusNotifier::show(const std::string& title, const std::string& body, Done done) {
  post([this, title, body, done = std::move(done)]() mutable { send(title, body, std::move(done)); });
}

bool DbusNotifier::available() {
  bool start = false;
  {
    std::lock_guard lock(mu_);
    start = !looking_;
    looking_ = true;
  }
  if (start) post([this] { look(); });
  // Only the first look is waited for; its own limit bounds it, this one
  // covers a bus that is slow to connect.
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit_ * 2, [this] { return known_ != Known::Unknown; });
  return known_ == Known::Yes;
}

}  // namespace pemo
