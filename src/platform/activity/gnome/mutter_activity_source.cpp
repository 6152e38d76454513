#include "platform/activity/gnome/mutter_activity_source.hpp"

#include <string>

#include "platform/activity/process_info.hpp"

namespace pemo {

MutterActivitySource::~MutterActivitySource() {
  if (bus_ != nullptr) g_object_unref(bus_);
}

Result<ForegroundWindow> MutterActivitySource::foreground_window() {
  return Result<ForegroundWindow>::error("GNOME does not tell which window has the focus");
}

std::uint32_t MutterActivitySource::tick_count_ms() { return monotonic_tick_ms(); }

Result<std::uint32_t> MutterActivitySource::last_input_tick_ms() {
  using R = Result<std::uint32_t>;
  if (bus_ != nullptr && g_dbus_connection_is_closed(bus_)) {
    g_object_unref(bus_);
    bus_ = nullptr;
  }
  GError* error = nullptr;
  if (bus_ == nullptr) bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus_ == nullptr) {
    std::string why = std::string("no session bus: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return R::error(why);
  }
  const std::uint32_t now = monotonic_tick_ms();
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, "org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
      "org.gnome.Mutter.IdleMonitor", "GetIdletime", nullptr, G_VARIANT_TYPE("(t)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, &error);
  if (reply == nullptr) {
    std::string why = std::string("GetIdletime failed: ") + (error != nullptr ? error->message : "");
    g_clear_error(&error);
    return R::error(why);
  }
  guint64 idle_ms = 0;
  g_variant_get(reply, "(t)", &idle_ms);
  g_variant_unref(reply);
  // Wrapping arithmetic, like the tick count itself.
  return static_cast<std::uint32_t>(now - static_cast<std::uint32_t>(idle_ms));
}

}  // namespace pemo
