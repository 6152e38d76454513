#pragma once
// A stand-in org.kde.StatusNotifierWatcher on the session bus (the test's
// private one): records the item that registers and says whether a host is
// there, announcing changes the ways real watchers do. Serves on a thread of
// its own; the name goes when it is destroyed.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "support/bus_service.hpp"

namespace pemo::testing {

// Where the registered item lives on the bus.
struct ItemAddress {
  std::string bus_name;
  std::string path;
};

class FakeStatusWatcher {
 public:
  // How a change of host is made known.
  enum class Announce {
    HostSignal,         // StatusNotifierHost(Un)Registered, no value
    PropertiesChanged,  // the new value in org.freedesktop.DBus.Properties
    Invalidated,        // the property named as invalidated, no value
  };

  explicit FakeStatusWatcher(bool host) : host_(host) {}
  FakeStatusWatcher(const FakeStatusWatcher&) = delete;
  FakeStatusWatcher& operator=(const FakeStatusWatcher&) = delete;

  std::optional<ItemAddress> item() const {
    std::lock_guard lock(mu_);
    return item_;
  }

  // Waits (real time: the item is in a real library or process) until an
  // item has registered.
  std::optional<ItemAddress> wait_for_item(std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    changed_.wait_for(lock, limit, [&] { return item_.has_value(); });
    return item_;
  }

  // How many bus connections (processes) have registered an item.
  std::size_t registrants() const {
    std::lock_guard lock(mu_);
    return registrants_.size();
  }

  // How often IsStatusNotifierHostRegistered was read.
  int host_reads() const {
    std::lock_guard lock(mu_);
    return host_reads_;
  }
  bool wait_for_host_reads(int count, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return host_reads_ >= count; });
  }

  // Waits until the program whose item registered has read the host state
  // `reads` times and taken in the last answer. The watcher's answer to a
  // ping follows its answer to the program on the bus, and the program
  // serves its item on the loop that takes in that answer.
  bool wait_until_taken_in(int reads) {
    const auto at = wait_for_item();
    if (!at || !wait_for_host_reads(reads)) return false;
    GError* error = nullptr;
    GDBusConnection* c = private_session_connection(&error);
    GVariant* pong = c == nullptr
                         ? nullptr
                         : g_dbus_connection_call_sync(c, kName, "/StatusNotifierWatcher",
                                                       "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    GVariant* id = pong == nullptr
                       ? nullptr
                       : g_dbus_connection_call_sync(
                             c, at->bus_name.c_str(), at->path.c_str(), "org.freedesktop.DBus.Properties",
                             "Get", g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Id"),
                             G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (id == nullptr) ADD_FAILURE() << "no round trip to the item: " << (error ? error->message : "");
    g_clear_error(&error);
    if (id) g_variant_unref(id);
    if (pong) g_variant_unref(pong);
    if (c) g_object_unref(c);
    return id != nullptr;
  }

  void set_host(bool host, Announce how) {
    {
      std::lock_guard lock(mu_);
      host_ = host;
    }
    service_.run([&](GDBusConnection* c) {
      const char* path = service_.path().c_str();
      if (how == Announce::HostSignal) {
        g_dbus_connection_emit_signal(
            c, nullptr, path, kName, host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered",
            nullptr, nullptr);
        return;
      }
      GVariantBuilder changed;
      g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
      const gchar* none[] = {nullptr};
      const gchar* named[] = {"IsStatusNotifierHostRegistered", nullptr};
      if (how == Announce::PropertiesChanged) {
        g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered",
                              g_variant_new_boolean(host));
      }
      g_dbus_connection_emit_signal(
          c, nullptr, path, "org.freedesktop.DBus.Properties", "PropertiesChanged",
          g_variant_new("(sa{sv}^as)", kName, &changed, how == Announce::Invalidated ? named : none),
          nullptr);
    });
  }

 private:
  static constexpr const char* kName = "org.kde.StatusNotifierWatcher";
  static constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

  // Properties come here too (no get_property in the table), so that the
  // test can tell a read of the one property from a read of them all.
  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar* interface,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto* self = static_cast<FakeStatusWatcher*>(user);
    std::lock_guard lock(self->mu_);
    if (g_strcmp0(interface, "org.freedesktop.DBus.Properties") == 0) {
      if (g_strcmp0(method, "Get") == 0) {
        const gchar* name = nullptr;
        g_variant_get(params, "(&s&s)", nullptr, &name);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", self->property(name)));
        // Counted once the answer is on its way: see wait_until_taken_in.
        if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) {
          ++self->host_reads_;
          self->changed_.notify_all();
        }
      } else if (g_strcmp0(method, "GetAll") == 0) {
        GVariantBuilder all;
        g_variant_builder_init(&all, G_VARIANT_TYPE("a{sv}"));
        for (const char* name :
             {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"}) {
          g_variant_builder_add(&all, "{sv}", name, self->property(name));
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sv})", &all));
      } else {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.PropertyReadOnly",
                                                   "read-only");
      }
      return;
    }
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
      const gchar* service = nullptr;
      g_variant_get(params, "(&s)", &service);
      // The argument is either the item's object path or its bus name.
      self->registrants_.insert(sender);
      if (service[0] == '/') {
        self->item_ = ItemAddress{sender, service};
      } else {
        self->item_ = ItemAddress{service, "/StatusNotifierItem"};
      }
      self->changed_.notify_all();
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Under the lock.
  GVariant* property(const char* name) const {
    if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(host_);
    if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    if (item_) g_variant_builder_add(&items, "s", (item_->bus_name + item_->path).c_str());
    return g_variant_builder_end(&items);
  }

  static constexpr GDBusInterfaceVTable kVtable = {&FakeStatusWatcher::on_call, nullptr, nullptr, {}};
  mutable std::mutex mu_;
  std::condition_variable changed_;
  bool host_;
  std::optional<ItemAddress> item_;
  std::set<std::string> registrants_;
  int host_reads_ = 0;
  BusService service_{kName, "/StatusNotifierWatcher", kXml, kVtable, this};
};

}  // namespace pemo::testing
