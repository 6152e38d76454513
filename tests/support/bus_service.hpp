#pragma once
// A D-Bus service for tests: one object on a connection of its own to the
// session bus (the test's private one), which owns a well-known name. It
// serves on a thread of its own with its own main context, so the test's
// thread may block. The name goes when the service is destroyed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace pemo::testing {

// A connection of its own to the session bus, as another process would have.
inline GDBusConnection* private_session_connection(GError** error) {
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error);
  if (address == nullptr) return nullptr;
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
  g_free(address);
  return connection;
}

class BusService {
 public:
  BusService(std::string name, std::string path, std::string xml, const GDBusInterfaceVTable& vtable,
             void* user)
      : name_(std::move(name)), path_(std::move(path)), xml_(std::move(xml)), vtable_(vtable), user_(user) {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return state_ != State::Starting; });
    if (state_ != State::Serving) ADD_FAILURE() << "the stand-in " << name_ << " did not start: " << error_;
  }

  ~BusService() {
    // Quits from inside the loop, so a quit cannot come before the run.
    run([this](GDBusConnection*) { g_main_loop_quit(loop_); });
    thread_.join();
  }

  BusService(const BusService&) = delete;
  BusService& operator=(const BusService&) = delete;

  // Runs `fn` on the service's thread with its connection and waits for it.
  void run(const std::function<void(GDBusConnection*)>& fn) {
    std::unique_lock lock(mu_);
    if (loop_ == nullptr) return;
    struct Job {
      BusService* self;
      const std::function<void(GDBusConnection*)>* fn;
      bool done = false;
    } job{this, &fn};
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) {
          auto* j = static_cast<Job*>(data);
          (*j->fn)(j->self->connection_);
          std::lock_guard inner(j->self->mu_);
          j->done = true;
          j->self->changed_.notify_all();
          return G_SOURCE_REMOVE;
        },
        &job, nullptr);
    g_source_attach(source, g_main_loop_get_context(loop_));
    g_source_unref(source);
    changed_.wait(lock, [&] { return job.done; });
  }

  const std::string& path() const { return path_; }

 private:
  enum class State { Starting, Serving, Failed };

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    connection_ = private_session_connection(&error);
    GDBusNodeInfo* node =
        connection_ == nullptr ? nullptr : g_dbus_node_info_new_for_xml(xml_.c_str(), &error);
    guint registration = 0;
    if (node != nullptr) {
      registration = g_dbus_connection_register_object(connection_, path_.c_str(), node->interfaces[0],
                                                       &vtable_, user_, nullptr, &error);
    }
    GVariant* owned = nullptr;
    if (registration != 0) {
      owned = g_dbus_connection_call_sync(
          connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", name_.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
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
      std::lock_guard lock(mu_);
      state_ = State::Failed;
      error_ = error != nullptr ? error->message : "the name is taken";
      changed_.notify_all();
    }
    g_clear_error(&error);
    if (registration != 0) g_dbus_connection_unregister_object(connection_, registration);
    if (node != nullptr) g_dbus_node_info_unref(node);
    if (connection_ != nullptr) {
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::string name_;
  std::string path_;
  std::string xml_;
  GDBusInterfaceVTable vtable_;
  void* user_;
  GDBusConnection* connection_ = nullptr;
  std::mutex mu_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  std::string error_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
};

}  // namespace pemo::testing
