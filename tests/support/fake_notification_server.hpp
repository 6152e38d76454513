#pragma once
// A notification server for tests: owns org.freedesktop.Notifications on the
// session bus (the test's private one) and records every notification it is
// asked to show, and plays the service's signals (a click, a close). A silent one takes every call and never
// answers (until it goes), like a hung desktop service. Runs on a thread of its own with its own main
// context.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/bus_service.hpp"

namespace pemo::testing {

class FakeNotificationServer {
 public:
  struct Shown {
    std::string app_name;
    std::string summary;
    std::string body;
    std::uint32_t replaces_id = 0;
    std::uint32_t id = 0;  // the one it answered with
    std::vector<std::string> actions;
    std::string desktop_entry;  // the hint, empty when not given
  };

  explicit FakeNotificationServer(bool silent = false) : silent_(silent) {}
  ~FakeNotificationServer() { fail_held(); }
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

  std::vector<Shown> shown() const {
    std::lock_guard lock(mu_);
    return shown_;
  }

  // Refuses a notification with the words of the one before, as Plasma
  // does within a moment (a replacement too).
  void refuse_repeats(bool on) {
    std::lock_guard lock(mu_);
    refuse_repeats_ = on;
  }

  // The methods called so far, in order (silent servers only).
  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  // A click on notification `id` as a service sends it: its activation token
  // first when there is one, then the action.
  void click(std::uint32_t id, const std::optional<std::string>& token, const char* action = "default") {
    if (token) emit("ActivationToken", g_variant_new("(us)", id, token->c_str()));
    emit("ActionInvoked", g_variant_new("(us)", id, action));
  }
  void close(std::uint32_t id) { emit("NotificationClosed", g_variant_new("(uu)", id, 2u)); }
  // One of the service's signals, from the service's connection.
  void emit(const char* member, GVariant* params) {
    service_.run([&](GDBusConnection* c) {
      g_dbus_connection_emit_signal(c, nullptr, "/org/freedesktop/Notifications",
                                    "org.freedesktop.Notifications", member, params, nullptr);
      g_dbus_connection_flush_sync(c, nullptr, nullptr);
    });
  }

  // Answers every call a silent server holds with an error, as a service
  // that gives up.
  void fail_held() {
    service_.run([this](GDBusConnection*) {
      for (GDBusMethodInvocation* call : unanswered_) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NoReply", "gone");
      }
      unanswered_.clear();
    });
  }

  // Waits (real time, at most `limit`) until a silent server took `count`
  // calls of `method` in all.
  bool wait_for_calls(const std::string& method, std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] {
      return static_cast<std::size_t>(std::count(calls_.begin(), calls_.end(), method)) >= count;
    });
  }

  // Waits (real time: the notifications come from real processes) until at
  // least `count` notifications were shown.
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit, [&] { return shown_.size() >= count; });
  }

 private:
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
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer user) {
    auto* self = static_cast<FakeNotificationServer*>(user);
    if (self->silent_) {
      {
        std::lock_guard lock(self->mu_);
        self->calls_.push_back(method);
        self->changed_.notify_all();
      }
      self->unanswered_.push_back(invocation);  // the service's thread only
      if (g_strcmp0(method, "Notify") != 0) return;
    }
    if (g_strcmp0(method, "Notify") == 0) {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      Shown shown;
      shown.app_name = app;
      shown.summary = summary;
      shown.body = body;
      shown.replaces_id = replaces;
      GVariant* actions = g_variant_get_child_value(params, 5);
      GVariant* hints = g_variant_get_child_value(params, 6);
      const gchar** names = g_variant_get_strv(actions, nullptr);
      for (const gchar** a = names; *a != nullptr; ++a) shown.actions.emplace_back(*a);
      g_free(names);
      const gchar* entry = nullptr;
      if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) shown.desktop_entry = entry;
      g_variant_unref(hints);
      g_variant_unref(actions);
      guint32 id = 0;
      {
        std::lock_guard lock(self->mu_);
        const bool repeat = self->last_words_ == std::make_pair(shown.summary, shown.body);
        self->last_words_ = {shown.summary, shown.body};
        if (self->refuse_repeats_ && repeat && !self->silent_) {
          g_dbus_method_invocation_return_dbus_error(
              invocation, "org.freedesktop.Notifications.Error.ExcessNotificationGeneration",
              "Created too many similar notifications in quick succession");
          return;
        }
        // A notification it still knows is replaced under its id; else a new one.
        id = replaces != 0 && replaces <= self->next_id_ ? replaces : ++self->next_id_;
        shown.id = id;
        self->shown_.push_back(std::move(shown));
        self->changed_.notify_all();
      }
      if (!self->silent_) g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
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

  static constexpr GDBusInterfaceVTable kVtable = {&FakeNotificationServer::on_call, nullptr, nullptr, {}};

  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::vector<Shown> shown_;
  std::uint32_t next_id_ = 0;
  bool refuse_repeats_ = false;
  std::pair<std::string, std::string> last_words_;
  const bool silent_;
  std::vector<std::string> calls_;
  std::vector<GDBusMethodInvocation*> unanswered_;
  BusService service_{"org.freedesktop.Notifications", "/org/freedesktop/Notifications", kXml, kVtable, this};
};

}  // namespace pemo::testing
