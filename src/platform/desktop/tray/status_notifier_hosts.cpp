/*
 * Tracks, on the creating thread's main loop, whether the StatusNotifierWatcher reports a
 * registered host. A bus-name watch calls watcher_appeared when the watcher gets an owner. That
 * call subscribes to the owner's host signals and PropertiesChanged, then reads the property once
 * with an asynchronous Get. Each later signal either carries the new value or starts another read.
 * Every new read cancels the one still running through pending_, so only the latest answer reaches
 * present_. When the watcher vanishes, the subscriptions and any read are dropped and present_
 * falls to false.
 */
#include "platform/desktop/tray/status_notifier_hosts.hpp"

#include <gio/gio.h>

#include <array>

namespace pemo {
namespace {

constexpr const char* kHostProperty = "IsStatusNotifierHostRegistered";

}  // namespace

// Static trampolines: every GDBus callback gets the StatusNotifierHosts as user data and forwards
// to it.
struct StatusNotifierHosts::Glue {
  static void appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
    static_cast<StatusNotifierHosts*>(self)->watcher_appeared(owner);
  }
  static void vanished(GDBusConnection*, const gchar*, gpointer self) {
    static_cast<StatusNotifierHosts*>(self)->watcher_vanished();
  }
  // StatusNotifierHostRegistered / ...Unregistered carry no value: read it again.
  static void host_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                          gpointer self) {
    static_cast<StatusNotifierHosts*>(self)->ask();
  }
  static void properties_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                 GVariant* params, gpointer self_ptr) {
    auto* self = static_cast<StatusNotifierHosts*>(self_ptr);
    // Other shapes are ignored, so the g_variant_get below only ever sees the type its format
    // string expects.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)"))) return;
    GVariant* changed = nullptr;
    const gchar** invalidated = nullptr;
    g_variant_get(params, "(&s@a{sv}^a&s)", nullptr, &changed, &invalidated);
    gboolean value = FALSE;
    // A value in the signal is newer than any read in flight, so that read is cancelled first;
    // otherwise its late answer could overwrite this value.
    if (g_variant_lookup(changed, kHostProperty, "b", &value)) {
      self->cancel_pending();
      self->present_ = value != FALSE;
    } else if (g_strv_contains(invalidated, kHostProperty)) {
      self->ask();
    }
    g_variant_unref(changed);
    g_free(invalidated);
  }
  static void answered(GObject* source, GAsyncResult* result, gpointer self_ptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (reply == nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      g_error_free(error);  // a newer read or the watcher's departure replaced it; `self` may be gone
      return;
    }
    g_clear_error(&error);
    auto* self = static_cast<StatusNotifierHosts*>(self_ptr);
    // This read has finished; dropping its cancellable keeps a later cancel_pending from
    // cancelling a call that is already done.
    g_clear_object(&self->pending_);
    bool value = false;  // a watcher that cannot say has no host worth trusting
    if (reply != nullptr) {
      GVariant* inner = nullptr;
      g_variant_get(reply, "(v)", &inner);
      if (g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(inner);
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    self->present_ = value;
  }
};

StatusNotifierHosts::StatusNotifierHosts(GDBusConnection* bus) {
  if (bus == nullptr) return;
  // The connection is referenced so it outlives every subscription and call made on it.
  bus_ = G_DBUS_CONNECTION(g_object_ref(bus));
  watch_ = g_bus_watch_name_on_connection(bus_, kStatusNotifierWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                          &Glue::appeared, &Glue::vanished, this, nullptr);
}

StatusNotifierHosts::~StatusNotifierHosts() {
  if (bus_ == nullptr) return;
  // The name watch ends before the signals and the read are dropped.
  g_bus_unwatch_name(watch_);
  unsubscribe();
  // Cancelling makes answered return on G_IO_ERROR_CANCELLED without touching this object.
  cancel_pending();
  g_object_unref(bus_);
}

void StatusNotifierHosts::watcher_appeared(const char* owner) {
  // Clears any earlier subscriptions so each signal is subscribed to once.
  unsubscribe();
  // Subscribed before the first read, so that no change after it is missed.
  const auto subscribe = [&](const char* interface, const char* member, const char* arg0,
                             GDBusSignalCallback callback) {
    // Signals are matched on the owner's unique name, so only the current watcher's arrive; arg0
    // limits PropertiesChanged to the watcher's own interface.
    return g_dbus_connection_signal_subscribe(bus_, owner, interface, member, nullptr, arg0,
                                              G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr);
  };
  registered_signal_ =
      subscribe(kStatusNotifierWatcherName, "StatusNotifierHostRegistered", nullptr, &Glue::host_signal);
  unregistered_signal_ =
      subscribe(kStatusNotifierWatcherName, "StatusNotifierHostUnregistered", nullptr, &Glue::host_signal);
  properties_signal_ = subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged",
                                 kStatusNotifierWatcherName, &Glue::properties_changed);
  ask();
}

void StatusNotifierHosts::watcher_vanished() {
  unsubscribe();
  cancel_pending();
  present_ = false;
}

void StatusNotifierHosts::ask() {
  // Cancelling first keeps at most one read running, and only its answer counts.
  cancel_pending();
  pending_ = g_cancellable_new();
  g_dbus_connection_call(bus_, kStatusNotifierWatcherName, kStatusNotifierWatcherPath,
                         "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kStatusNotifierWatcherName, kHostProperty),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, pending_, &Glue::answered, this);
}

void StatusNotifierHosts::cancel_pending() {
  if (pending_ == nullptr) return;
  g_cancellable_cancel(pending_);
  g_clear_object(&pending_);
}

void StatusNotifierHosts::unsubscribe() {
  // Every id is zeroed, so a later call, from watcher_vanished or the destructor, unsubscribes
  // nothing twice.
  for (unsigned* id : std::array{&registered_signal_, &unregistered_signal_, &properties_signal_}) {
    if (*id != 0) g_dbus_connection_signal_unsubscribe(bus_, *id);
    *id = 0;
  }
}

}  // namespace pemo
