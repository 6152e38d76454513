#include "platform/instance/gio_single_instance.hpp"

#include <gio/gio.h>

#include <ostream>

namespace pemo {
namespace {

using Deadline = std::chrono::steady_clock::time_point;

// The action a later start calls; its parameter is that start's token.
constexpr const char* kShowAction = "show";
constexpr const char* kActions = "org.gtk.Actions";
constexpr const char* kUnsettled = "pemo: impossibile garantire un solo Pemo nella sessione: ";
constexpr const char* kSilent = "pemo: Pemo è già in esecuzione ma non risponde";
// The running one may end between the bus's answer and the request: then
// the name is asked for again, a few times at most.
constexpr int kRounds = 3;

std::string startup_token() {
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) return value;
  }
  return "";
}

// A call that waits no later than `deadline`; takes `parameters` (floating).
GVariant* call_until(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                     const char* method, GVariant* parameters, const GVariantType* reply, Deadline deadline,
                     GError** error) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
          .count();
  if (left <= 0) {
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "Timeout was reached");
    return nullptr;
  }
  // Never started by the bus for this call: only a running one is asked.
  return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters, reply,
                                     G_DBUS_CALL_FLAGS_NO_AUTO_START, static_cast<int>(left), nullptr, error);
}

std::string message_of(GError* error) {
  if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
  return error->message;
}

enum class Answer { shown, gone, silent, failed };

Answer classify(GError* error) {
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return Answer::silent;
  // No owner any more, or one that ended without answering (the bus's
  // own reply; a silent one makes this side's limit run out first).
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY)) {
    return Answer::gone;
  }
  return Answer::failed;
}

// Asks the owner of `name` to show its window, with this start's token.
Answer ask_to_show(GDBusConnection* bus, const std::string& name, const std::string& path, Deadline deadline,
                   std::string& failure) {
  GError* error = nullptr;
  // First a request that changes nothing, answered only by the running
  // one's main loop: one that is stopped is then left no request to show
  // its window unasked when it comes back.
  GVariant* listed = call_until(bus, name.c_str(), path.c_str(), kActions, "List", nullptr,
                                G_VARIANT_TYPE("(as)"), deadline, &error);
  if (listed != nullptr) {
    g_variant_unref(listed);
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&arguments, "v", g_variant_new_string(startup_token().c_str()));
    GVariant* shown = call_until(bus, name.c_str(), path.c_str(), kActions, "Activate",
                                 g_variant_new("(sava{sv})", kShowAction, &arguments, nullptr),
                                 G_VARIANT_TYPE_UNIT, deadline, &error);
    if (shown != nullptr) {
      g_variant_unref(shown);
      return Answer::shown;
    }
  }
  const Answer answer = classify(error);
  failure = message_of(error);
  g_error_free(error);
  return answer;
}

}  // namespace

struct GioSingleInstance::Glue {
  static void on_show(GSimpleAction*, GVariant* parameter, gpointer self_ptr) {
    auto* self = static_cast<GioSingleInstance*>(self_ptr);
    if (self->show_requested_) self->show_requested_(g_variant_get_string(parameter, nullptr));
  }
  // The desktop's own activation of the application (D-Bus activation,
  // "gapplication launch") carries no token of ours.
  static void on_activate(GApplication*, gpointer self_ptr) {
    auto* self = static_cast<GioSingleInstance*>(self_ptr);
    if (self->show_requested_) self->show_requested_("");
  }
};

std::unique_ptr<GioSingleInstance> GioSingleInstance::claim(const std::string& application_id,
                                                            std::ostream& diagnostics,
                                                            std::chrono::milliseconds answer_limit) {
  const Deadline deadline = std::chrono::steady_clock::now() + answer_limit;
  std::unique_ptr<GioSingleInstance> self(new GioSingleInstance());
  // Non-unique: GLib asks for no name itself (it would wait 25 s for a
  // running one that does not answer). The name is asked for below, once
  // the objects are exported, so that whoever finds the name finds them.
  GApplication* app = g_application_new(application_id.c_str(), G_APPLICATION_NON_UNIQUE);
  GSimpleAction* show = g_simple_action_new(kShowAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(show, "activate", G_CALLBACK(&Glue::on_show), self.get());
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(show));
  g_object_unref(show);
  g_signal_connect(app, "activate", G_CALLBACK(&Glue::on_activate), self.get());
  self->app_ = app;
  // Every failure below but a missing bus refuses to run: running beside a
  // Pemo that may hold the name would double every sample and write one
  // backlog from two processes, while refusing loses only this start.
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    diagnostics << kUnsettled << message_of(error) << "\n";
    g_error_free(error);
    self->role_ = Role::refused;
    return self;
  }
  GDBusConnection* bus = g_application_get_dbus_connection(app);
  // Without a session bus no other start can hold the name or ask for this
  // one: as GLib does, the program runs unguarded.
  if (bus == nullptr) return self;
  const std::string path = g_application_get_dbus_object_path(app);
  for (int round = 0; round < kRounds; ++round) {
    GVariant* reply =
        call_until(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                   "RequestName", g_variant_new("(su)", application_id.c_str(), 4u /* do not queue */),
                   G_VARIANT_TYPE("(u)"), deadline, &error);
    if (reply == nullptr) {
      diagnostics << kUnsettled << message_of(error) << "\n";
      g_error_free(error);
      self->role_ = Role::refused;
      return self;
    }
    guint32 outcome = 0;
    g_variant_get(reply, "(u)", &outcome);
    g_variant_unref(reply);
    if (outcome == 1 || outcome == 4) {  // the primary owner, now or already
      self->owns_name_ = true;
      return self;
    }
    if (outcome != 3) {  // not "exists": the bus answered out of its protocol
      diagnostics << kUnsettled << "risposta " << outcome << " alla richiesta del nome\n";
      self->role_ = Role::refused;
      return self;
    }
    std::string failure;
    switch (ask_to_show(bus, application_id, path, deadline, failure)) {
      case Answer::shown:
        self->role_ = Role::second;
        return self;
      case Answer::gone:
        continue;
      case Answer::silent:
        diagnostics << kSilent << "\n";
        self->role_ = Role::refused;
        return self;
      case Answer::failed:
        diagnostics << "pemo: Pemo è già in esecuzione ma non ha mostrato la sua finestra: " << failure
                    << "\n";
        self->role_ = Role::refused;
        return self;
    }
  }
  diagnostics << kUnsettled << "il nome " << application_id
              << " passa di continuo da un processo all'altro\n";
  self->role_ = Role::refused;
  return self;
}

GioSingleInstance::~GioSingleInstance() {
  if (app_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(app_, this);
  GDBusConnection* bus = g_application_get_dbus_connection(app_);
  if (owns_name_ && bus != nullptr) {
    GVariant* released = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(app_)), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (released != nullptr) g_variant_unref(released);
  }
  g_object_unref(app_);
}

}  // namespace pemo
