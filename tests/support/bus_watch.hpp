#pragma once
// Every call and error of the session bus that a tray host, a notification
// server and the program send each other, as dbus-monitor sees them: a
// connection of its own that became a monitor. Messages come in on GDBus's
// worker thread; readers take copies.
#include <gio/gio.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace pemo::testing {

class BusWatch {
 public:
  struct Message {
    std::string type;  // "call", "signal" or "error"
    std::string sender, destination, interface, member;
    std::string error;                 // for an error: its name
    std::uint32_t serial = 0;          // the message's own serial
    std::uint32_t reply_to = 0;        // for an error: the serial of the call it answers
    std::vector<std::string> strings;  // the body's string arguments, in order
    std::vector<std::uint32_t> uints;  // and its uint32 ones
  };

  BusWatch() {
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (address == nullptr) return;
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (bus_ == nullptr) return;
    g_dbus_connection_add_filter(bus_, &BusWatch::filter, this, nullptr);
    const char* rules[] = {"type='method_call',interface='org.freedesktop.Notifications'",
                           "type='signal',interface='org.freedesktop.Notifications'",
                           "type='method_call',interface='com.canonical.dbusmenu'",
                           "type='method_call',interface='org.kde.StatusNotifierItem'",
                           "type='method_call',interface='org.kde.StatusNotifierWatcher'",
                           "type='error'",
                           nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus.Monitoring", "BecomeMonitor",
                                              g_variant_new("(^asu)", rules, 0u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    monitoring_ = r != nullptr;
    if (r != nullptr) g_variant_unref(r);
  }
  ~BusWatch() {
    if (bus_ == nullptr) return;
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  bool monitoring() const { return monitoring_; }

  std::vector<Message> messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }
  std::size_t size() const {
    std::lock_guard lock(mu_);
    return messages_.size();
  }
  // The error that answered `call`, or empty when none did (a plain reply).
  std::string error_for(const Message& call) const {
    std::lock_guard lock(mu_);
    for (const auto& m : messages_) {
      if (m.type == "error" && m.destination == call.sender && m.reply_to == call.serial) return m.error;
    }
    return {};
  }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
    if (!incoming) return message;
    auto* self = static_cast<BusWatch*>(data);
    // The answer to becoming a monitor goes on to its caller.
    const char* own = g_dbus_connection_get_unique_name(self->bus_);
    const char* to = g_dbus_message_get_destination(message);
    if (g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        (own != nullptr && to != nullptr && std::string(own) == to)) {
      return message;
    }
    Message m;
    switch (g_dbus_message_get_message_type(message)) {
      case G_DBUS_MESSAGE_TYPE_METHOD_CALL:
        m.type = "call";
        break;
      case G_DBUS_MESSAGE_TYPE_SIGNAL:
        m.type = "signal";
        break;
      case G_DBUS_MESSAGE_TYPE_ERROR:
        m.type = "error";
        break;
      default:
        m.type = "other";
    }
    const auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    m.sender = text(g_dbus_message_get_sender(message));
    m.destination = text(g_dbus_message_get_destination(message));
    m.interface = text(g_dbus_message_get_interface(message));
    m.member = text(g_dbus_message_get_member(message));
    m.error = text(g_dbus_message_get_error_name(message));
    m.serial = g_dbus_message_get_serial(message);
    m.reply_to = g_dbus_message_get_reply_serial(message);
    if (GVariant* body = g_dbus_message_get_body(message)) {
      for (gsize i = 0; i < g_variant_n_children(body); ++i) {
        GVariant* child = g_variant_get_child_value(body, i);
        if (g_variant_is_of_type(child, G_VARIANT_TYPE_STRING)) {
          m.strings.emplace_back(g_variant_get_string(child, nullptr));
        } else if (g_variant_is_of_type(child, G_VARIANT_TYPE_UINT32)) {
          m.uints.push_back(g_variant_get_uint32(child));
        }
        g_variant_unref(child);
      }
    }
    {
      std::lock_guard lock(self->mu_);
      self->messages_.push_back(std::move(m));
    }
    // A monitor must never answer: nothing goes on to GDBus.
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* bus_ = nullptr;
  bool monitoring_ = false;
  mutable std::mutex mu_;
  std::vector<Message> messages_;
};

}  // namespace pemo::testing
