#pragma once
// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus (the test's private one) and records every notification it is
// asked to show. Runs on a thread of its own with its own main context.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pemo::testing {

class FakeNotificationServer {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
  };

  FakeNotificationServer() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return state_ != State::Starting; });
    if (state_ != State::Serving) ADD_FAILURE() << "the fake notification server did not start: " << error_;
  }

  ~FakeNotificationServer() {
    {
      // Quits from inside the loop, so a quit cannot come before the run.
      std::lock_guard lock(mu_);
      if (loop_ != nullptr) {
        GSource* quit = g_idle_source_new();
        g_source_set_callback(
            quit,
            [](gpointer loop) {
              g_main_loop_quit(static_cast<GMainLoop*>(loop));
              return G_SOURCE_REMOVE;
            },
            loop_, nullptr);
        g_source_attach(quit, g_main_loop_get_context(loop_));
        g_source_unref(quit);
      }
    }
    thread_.join();
  }

  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

  // Waits (real time: the notifications come from real processes) until at
  // least `count` notifications were shown.
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }

 private:
  enum class State { Starting, Serving, Failed };

  static constexpr const char* kXml = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

  void fail(GError* error) {
    std::lock_guard lock(mu_);
    state_ = State::Failed;
    error_ = error != nullptr ? error->message : "unknown";
    changed_.notify_all();
  }

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* connection =
        address == nullptr
            ? nullptr
            : g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error);
    g_free(address);
    GDBusNodeInfo* node = connection == nullptr ? nullptr : g_dbus_node_info_new_for_xml(kXml, &error);
    guint registration = 0;
    if (node != nullptr) {
      static const GDBusInterfaceVTable vtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications",
                                                       node->interfaces[0], &vtable, this, nullptr, &error);
    }
    GVariant* owned = nullptr;
    if (registration != 0) {
      owned = g_dbus_connection_call_sync(
          connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    }
    guint32 reply = 0;
    if (owned != nullptr) {
      g_variant_get(owned, "(u)", &reply);
      g_variant_unref(owned);
    }
    if (reply == 1) {  // primary owner
      GMainLoop* loop = g_main_loop_new(context, FALSE);
      {
        std::lock_guard lock(mu_);
        loop_ = loop;
        state_ = State::Serving;
        changed_.notify_all();
      }
      g_main_loop_run(loop);
      {
        std::lock_guard lock(mu_);
        loop_ = nullptr;
      }
      g_main_loop_unref(loop);
    } else {
      fail(error);
    }
    g_clear_error(&error);
    if (registration != 0) g_dbus_connection_unregister_object(connection, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection != nullptr) {
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<FakeNotificationServer*>(user);
    if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      guint32 id = 0;
      {
        std::lock_guard lock(self->mu_);
        self->shown_.push_back({app, summary, body});
        id = static_cast<guint32>(self->shown_.size());
        self->changed_.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (g_strcmp0(method, "GetServerInformation") == 0) {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "pemo-test", "pemo", "1.0", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  mutable std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::string error_;
  GMainLoop* loop_ = nullptr;
  std::vector<Shown> shown_;
  std::thread thread_;
};

}  // namespace pemo::testing
