// The GNOME source against a stand-in shell on the private session bus: a
// connection that owns org.gnome.Shell and serves what Pemo's extension
// serves, and other connections that pretend to be it.
#include "platform/activity/gnome/gnome_activity_source.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "support/activity_waits.hpp"
#include "support/bus_service.hpp"

namespace pemo {
namespace {

using testing::eventually;

constexpr const char* kPath = "/com/belnox/pemo/Foreground";
constexpr const char* kInterface = "com.belnox.pemo.Foreground";
constexpr const char* kXml = R"(<node><interface name="com.belnox.pemo.Foreground">
  <method name="GetWindow"><arg name="window" type="a{sv}" direction="out"/></method>
  <signal name="WindowChanged"><arg name="window" type="a{sv}"/></signal>
</interface></node>)";

GVariant* window(const std::string& id, const std::string& title, int x = 0) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&b, "{sv}", "id", g_variant_new_string(id.c_str()));
  g_variant_builder_add(&b, "{sv}", "title", g_variant_new_string(title.c_str()));
  g_variant_builder_add(&b, "{sv}", "wm_class", g_variant_new_string("pemo-test"));
  g_variant_builder_add(&b, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(::getpid())));
  g_variant_builder_add(&b, "{sv}", "x", g_variant_new_int32(x));
  g_variant_builder_add(&b, "{sv}", "width", g_variant_new_int32(300));
  g_variant_builder_add(&b, "{sv}", "height", g_variant_new_int32(200));
  return g_variant_builder_end(&b);
}

void tell(GDBusConnection* c, GVariant* w, const char* destination = nullptr) {
  g_dbus_connection_emit_signal(c, destination, kPath, kInterface, "WindowChanged",
                                g_variant_new_tuple(&w, 1), nullptr);
  g_dbus_connection_flush_sync(c, nullptr, nullptr);
}

// The shell with Pemo's extension (or without it: then GetWindow is unknown).
class StandInShell {
 public:
  explicit StandInShell(bool extension) : extension_(extension) {}
  void start() {
    service_ = std::make_unique<testing::BusService>("org.gnome.Shell", kPath, kXml, kVTable, this);
  }
  void stop() { service_.reset(); }
  void focus(const std::string& id, const std::string& title) {
    {
      std::lock_guard lock(mutex_);
      focused_ = {id, title};
    }
    service_->run([&](GDBusConnection* c) { tell(c, window(id, title)); });
  }
  void set_focused(const std::string& id, const std::string& title) {
    std::lock_guard lock(mutex_);
    focused_ = {id, title};
  }

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StandInShell*>(data);
    if (!self->extension_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownObject",
                                                 "no such object");
      return;
    }
    std::lock_guard lock(self->mutex_);
    GVariant* w = window(self->focused_.first, self->focused_.second);
    g_dbus_method_invocation_return_value(invocation, g_variant_new_tuple(&w, 1));
  }
  static constexpr GDBusInterfaceVTable kVTable{on_method, nullptr, nullptr, {}};

  bool extension_;
  std::mutex mutex_;
  std::pair<std::string, std::string> focused_{"1", "primo"};
  std::unique_ptr<testing::BusService> service_;
};

std::string shown(GnomeActivitySource& source) {
  const auto got = source.foreground_window();
  return got.ok() ? got->window_id + " " + got->title : "error: " + got.error();
}

TEST(GnomeSource, FollowsTheShellAndDropsWindowsFromAnyOtherConnection) {
  StandInShell shell(true);
  shell.start();
  GnomeActivitySource source(std::make_unique<testing::ScriptedActivitySource>());
  EXPECT_EQ(shown(source), "gnome-1 primo") << "the first answer comes from GetWindow";
  const auto first = source.foreground_window();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->app_name, "pemo-test");
  EXPECT_EQ(first->width, 300);
  EXPECT_EQ(first->process_path, std::filesystem::read_symlink("/proc/self/exe"));

  shell.focus("2", "secondo");
  EXPECT_TRUE(eventually([&] { return shown(source) == "gnome-2 secondo"; })) << shown(source);

  // Another connection sends the same signal, to everyone and to the
  // source's own connection. Absence cannot be awaited: the source is
  // watched for a while, then the shell speaks again.
  GError* error = nullptr;
  GDBusConnection* forger = testing::private_session_connection(&error);
  ASSERT_NE(forger, nullptr) << error->message;
  GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  tell(forger, window("666", "falso"));
  tell(forger, window("666", "falso"), g_dbus_connection_get_unique_name(ours));
  bool forged_seen = false;
  const auto watch_until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (!forged_seen && std::chrono::steady_clock::now() < watch_until) {
    forged_seen = shown(source).find("falso") != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(forged_seen);
  shell.focus("3", "terzo");
  EXPECT_TRUE(eventually([&] { return shown(source) == "gnome-3 terzo"; })) << shown(source);
  g_object_unref(ours);
  g_dbus_connection_close_sync(forger, nullptr, nullptr);
  g_object_unref(forger);

  // The shell goes: no window; a new shell (a new unique name) is heard.
  shell.stop();
  EXPECT_TRUE(eventually([&] { return !source.foreground_window().ok(); }));
  shell.set_focused("4", "quarto");
  shell.start();
  EXPECT_TRUE(eventually([&] { return shown(source) == "gnome-4 quarto"; })) << shown(source);
  shell.focus("5", "quinto");
  EXPECT_TRUE(eventually([&] { return shown(source) == "gnome-5 quinto"; })) << shown(source);
}

TEST(GnomeSource, WaitsForTheExtensionToBeEnabled) {
  StandInShell shell(false);
  shell.start();
  GnomeActivitySource source(std::make_unique<testing::ScriptedActivitySource>());
  const auto got = source.foreground_window();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("extension"), std::string::npos) << got.error();
  // Enabled later (gnome-extensions enable): its first signal is heard.
  shell.focus("9", "abilitata");
  EXPECT_TRUE(eventually([&] { return shown(source) == "gnome-9 abilitata"; })) << shown(source);
}

TEST(GnomeSource, WithoutTheShellTheQueryFails) {
  GnomeActivitySource source(std::make_unique<testing::ScriptedActivitySource>());
  const auto got = source.foreground_window();
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.error().find("GNOME Shell"), std::string::npos) << got.error();
}

}  // namespace
}  // namespace pemo
