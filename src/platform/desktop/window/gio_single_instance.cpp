#include "platform/desktop/window/gio_single_instance.hpp"

#include <gio/gio.h>

#include <ostream>

namespace pemo {
namespace {

// The action a later start calls; its parameter is that start's token.
constexpr const char* kShowAction = "show";

std::string startup_token() {
  for (const char* variable : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = g_getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) return value;
  }
  return "";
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
                                                            std::ostream& diagnostics) {
  std::unique_ptr<GioSingleInstance> self(new GioSingleInstance());
  GApplication* app = g_application_new(application_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GSimpleAction* show = g_simple_action_new(kShowAction, G_VARIANT_TYPE_STRING);
  g_signal_connect(show, "activate", G_CALLBACK(&Glue::on_show), self.get());
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(show));
  g_object_unref(show);
  g_signal_connect(app, "activate", G_CALLBACK(&Glue::on_activate), self.get());
  GError* error = nullptr;
  // Without a session bus GLib registers the application as a plain local
  // one: no guard, and no failure.
  if (!g_application_register(app, nullptr, &error)) {
    diagnostics << "pemo: nessun controllo di un secondo avvio: "
                << (error != nullptr ? error->message : "registrazione non riuscita") << "\n";
    g_clear_error(&error);
    g_object_unref(app);
    return self;
  }
  self->app_ = app;
  if (g_application_get_is_remote(app)) {
    self->role_ = Role::second;
    // An asynchronous call that expects no reply: written out before the
    // process ends, whatever the running one does with it.
    g_action_group_activate_action(G_ACTION_GROUP(app), kShowAction,
                                   g_variant_new_string(startup_token().c_str()));
    if (GDBusConnection* bus = g_application_get_dbus_connection(app)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
  }
  return self;
}

GioSingleInstance::~GioSingleInstance() {
  if (app_ != nullptr) {
    g_signal_handlers_disconnect_by_data(app_, this);
    g_object_unref(app_);
  }
}

}  // namespace pemo
