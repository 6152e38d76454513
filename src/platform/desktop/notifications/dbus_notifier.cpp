#include "platform/desktop/notifications/dbus_notifier.hpp"

#include <utility>

namespace pemo {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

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
    Done done;
  };
  // Ends one call of `self`: whether it was answered, or its failure.
  static bool finish(DbusNotifier* self, GObject* source, GAsyncResult* result, GError** error) {
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error);
    --self->calls_;
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }
  static void sent(GObject* source, GAsyncResult* result, gpointer data) {
    auto* call = static_cast<Sent*>(data);
    GError* error = nullptr;
    const bool answered = finish(call->self, source, result, &error);
    const bool dropped = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    if (!dropped && call->done) {
      call->done(answered ? ok_status() : Status::error(call->self->failure_text(error)));
    }
    g_clear_error(&error);
    delete call;
  }
  static void looked(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<DbusNotifier*>(data);
    GError* error = nullptr;
    const bool answered = finish(self, source, result, &error);
    g_clear_error(&error);
    std::lock_guard lock(self->mu_);
    self->known_ = answered ? Known::Yes : Known::No;
    self->looking_ = false;
    self->changed_.notify_all();
  }
};

DbusNotifier::DbusNotifier(std::string app_name, const RgbaIcon& icon, std::chrono::milliseconds limit)
    : app_name_(std::move(app_name)),
      limit_(limit),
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
  if (bus_ != nullptr) g_object_unref(bus_);
  g_main_context_pop_thread_default(context_);
}

GDBusConnection* DbusNotifier::bus(std::string& failure) {
  if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) g_clear_object(&bus_);
  if (bus_ == nullptr) {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel_, &error);
    if (bus_ == nullptr) {
      failure = error != nullptr ? error->message : "bus di sessione non disponibile";
      g_clear_error(&error);
    }
  }
  return bus_;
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
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  if (image_ != nullptr) g_variant_builder_add(&hints, "{sv}", "image-data", image_);
  const gchar* const no_actions[] = {nullptr};
  GVariant* args = g_variant_new("(susss^asa{sv}i)", app_name_.c_str(), 0u, "", title.c_str(), body.c_str(),
                                 no_actions, &hints, -1);
  ++calls_;
  g_dbus_connection_call(connection, kService, kPath, kInterface, "Notify", args, G_VARIANT_TYPE("(u)"),
                         G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(limit_.count()), cancel_, &Glue::sent,
                         new Glue::Sent{this, std::move(done)});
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
