// The real tray icon on the test's private session bus: a stand-in
// StatusNotifierWatcher lets the item register, and a second connection
// reads the item and its menu the way a panel would. Then a real host:
// xfce4-panel's status tray, which is watcher and host in one.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.hpp"
#include "platform/activity/doubles/x11_desktop.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/tray/status_notifier_tray.hpp"
#include "shell/tray.hpp"
#include "support/child_process.hpp"
#include "support/fake_status_watcher.hpp"
// Last: it brings Xlib, whose macros clash with the rest.
#include "support/program_window.hpp"

namespace pemo {
namespace {

using testing::ItemAddress;

GDBusConnection* private_connection() {
  GError* error = nullptr;
  GDBusConnection* c = testing::private_session_connection(&error);
  EXPECT_NE(c, nullptr) << (error ? error->message : "");
  g_clear_error(&error);
  return c;
}

// Runs the main loop until `done` holds, for at most `seconds` of real time
// (the bus and the library run on their own clocks).
template <typename F>
bool pump_until(F done, int seconds = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs `ask` (blocking D-Bus calls) on a helper thread while the main loop
// keeps serving the item and its menu, which live on this thread.
template <typename F>
auto while_serving(F ask) {
  std::optional<decltype(ask())> result;
  std::atomic<bool> done{false};
  std::thread helper([&] {
    result = ask();
    done = true;
    g_main_context_wakeup(nullptr);
  });
  EXPECT_TRUE(pump_until([&] { return done.load(); }, 60));
  helper.join();
  return std::move(*result);
}

// One node of a dbusmenu layout, with the properties the test reads.
struct MenuRow {
  int id = 0;
  std::string type;  // "separator" or empty
  std::string label;
  bool enabled = true;
  bool visible = true;
};

// The panel's side: a connection of its own, as another process would have.
class Panel {
 public:
  // Subscribes on the calling thread's main context to the item's signals.
  explicit Panel(ItemAddress item) : item_(std::move(item)), connection_(private_connection()) {
    g_dbus_connection_signal_subscribe(
        connection_, item_.bus_name.c_str(), "org.kde.StatusNotifierItem", nullptr, item_.path.c_str(),
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*,
           gpointer self) {
          auto* panel = static_cast<Panel*>(self);
          std::lock_guard lock(panel->mu_);
          ++panel->signals_[signal];
        },
        this, nullptr);
  }

  // How often the item sent `signal` so far.
  int signals(const std::string& signal) {
    std::lock_guard lock(mu_);
    return signals_[signal];
  }

  GVariant* item_property(const char* name) {
    GVariant* reply = call(item_.bus_name, item_.path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }
  std::string item_text(const char* name) {
    GVariant* v = item_property(name);
    if (v == nullptr) return "<missing>";
    std::string text = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return text;
  }
  bool item_flag(const char* name) {
    GVariant* v = item_property(name);
    if (v == nullptr) return false;
    const bool flag = g_variant_get_boolean(v);
    g_variant_unref(v);
    return flag;
  }
  // The title of the item's ToolTip, and its icon name and description.
  struct Tip {
    std::string icon_name, title, description;
    std::size_t pictures = 0;
  };
  Tip tooltip() {
    Tip tip;
    GVariant* v = item_property("ToolTip");
    if (v == nullptr) return tip;
    const gchar *icon = nullptr, *title = nullptr, *description = nullptr;
    GVariant* pictures = nullptr;
    g_variant_get(v, "(&s@a(iiay)&s&s)", &icon, &pictures, &title, &description);
    tip = {icon, title, description, g_variant_n_children(pictures)};
    g_variant_unref(pictures);
    g_variant_unref(v);
    return tip;
  }
  // The item's pictures: width, height and ARGB32 bytes.
  struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> argb;
  };
  std::vector<Picture> pixmaps() {
    std::vector<Picture> out;
    GVariant* v = item_property("IconPixmap");
    if (v == nullptr) return out;
    for (gsize i = 0; i < g_variant_n_children(v); ++i) {
      Picture p;
      GVariant* bytes = nullptr;
      g_variant_get_child(v, i, "(ii@ay)", &p.width, &p.height, &bytes);
      gsize n = 0;
      const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
      p.argb.assign(data, data + n);
      g_variant_unref(bytes);
      out.push_back(std::move(p));
    }
    g_variant_unref(v);
    return out;
  }

  // The top-level rows of the item's menu, in display order.
  std::vector<MenuRow> layout() {
    const std::string menu_path = item_text("Menu");
    GVariant* reply = call(item_.bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                           g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    std::vector<MenuRow> rows;
    if (reply == nullptr) return rows;
    GVariant* root = g_variant_get_child_value(reply, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
      GVariant* boxed = g_variant_get_child_value(children, i);
      GVariant* child = g_variant_get_variant(boxed);
      MenuRow row;
      GVariant* props = nullptr;
      g_variant_get(child, "(i@a{sv}@av)", &row.id, &props, nullptr);
      const gchar* text = nullptr;
      gboolean flag = TRUE;
      if (g_variant_lookup(props, "type", "&s", &text)) row.type = text;
      if (g_variant_lookup(props, "label", "&s", &text)) row.label = text;
      if (g_variant_lookup(props, "enabled", "b", &flag)) row.enabled = flag;
      if (g_variant_lookup(props, "visible", "b", &flag)) row.visible = flag;
      rows.push_back(row);
      g_variant_unref(props);
      g_variant_unref(child);
      g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(reply);
    return rows;
  }

  // Calls one of the item's methods; "" when it succeeded, else the D-Bus
  // error's name.
  std::string item_call(const char* method, GVariant* params) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, item_.bus_name.c_str(), item_.path.c_str(),
                                                  "org.kde.StatusNotifierItem", method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply != nullptr) {
      g_variant_unref(reply);
      return "";
    }
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string out = name != nullptr ? name : error->message;
    g_free(name);
    g_error_free(error);
    return out;
  }

  // What a panel sends when the user clicks a row.
  bool click(int id) {
    const std::string menu_path = item_text("Menu");
    GVariant* reply = call(item_.bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), "()");
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method,
                 GVariant* params, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection_, dest.c_str(), path.c_str(), iface, method,
                                                  params, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE,
                                                  10000, nullptr, &error);
    if (reply == nullptr) ADD_FAILURE() << method << ": " << (error ? error->message : "");
    g_clear_error(&error);
    return reply;
  }

  ItemAddress item_;
  GDBusConnection* connection_;
  std::mutex mu_;
  std::map<std::string, int> signals_;
};

// One tray per process, as in the program: the watcher, the icon with its
// menu wired to the real menu handler, and the panel's connection.
struct Fixture {
  Fixture() {
    gtk_init(nullptr, nullptr);
    watcher = std::make_unique<testing::FakeStatusWatcher>(true);
    built = build_tray(tray, tray_icon_pictures(), status, [this](const std::string& id) {
              if (before_menu) before_menu(id);
              handle_tray_menu(id, desktop, tray);
            }).ok();
    registered = pump_until([&] { return watcher->item().has_value(); });
    if (registered) panel = std::make_unique<Panel>(*watcher->item());
  }

  std::unique_ptr<testing::FakeStatusWatcher> watcher;
  StatusNotifierTray tray;
  TrayStatus status;
  testing::RecordingDesktop desktop;
  // Runs first at each menu choice, on the main thread.
  std::function<void(const std::string& id)> before_menu;
  bool built = false;
  bool registered = false;
  std::unique_ptr<Panel> panel;
};

Fixture& fixture() {
  static auto* f = new Fixture();  // the item lives as long as the process
  return *f;
}

class TrayOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture().built);
    ASSERT_TRUE(fixture().registered) << "the item did not register with the watcher";
  }
  Panel& panel() { return *fixture().panel; }
  std::vector<MenuRow> layout() {
    return while_serving([&] { return panel().layout(); });
  }
  std::string title() {
    return while_serving([&] { return panel().item_text("Title"); });
  }
  std::string tooltip() {
    return while_serving([&] { return panel().tooltip().title; });
  }
  int row_id(const std::string& label) {
    for (const auto& row : layout()) {
      if (row.label == label) return row.id;
    }
    ADD_FAILURE() << "no row " << label;
    return -1;
  }
};

TEST_F(TrayOnTheBus, ItemCarriesIdIconMenuAndTheTooltip) {
  const auto text = [&](const char* name) { return while_serving([&] { return panel().item_text(name); }); };
  EXPECT_EQ(text("Id"), "pemo-tray");
  EXPECT_EQ(text("Category"), "ApplicationStatus");
  EXPECT_EQ(text("Status"), "Active");
  EXPECT_EQ(text("Menu"), "/MenuBar");
  EXPECT_TRUE(while_serving([&] { return panel().item_flag("ItemIsMenu"); })) << "a click opens the menu";
  EXPECT_EQ(title(), "Pemo \u2014 monitoraggio non attivo");
  const auto tip = while_serving([&] { return panel().tooltip(); });
  EXPECT_EQ(tip.title, "Pemo \u2014 monitoraggio non attivo");
  EXPECT_EQ(tip.description, "");
  EXPECT_EQ(tip.icon_name, "");
  EXPECT_EQ(tip.pictures, std::size(kTrayIconSides));

  // The art at every size a panel asks for, smallest first, ARGB in network
  // order: a transparent corner, the opaque teal drop in the middle. The
  // 16-pixel one is the manifest's default window icon.
  const auto pictures = while_serving([&] { return panel().pixmaps(); });
  ASSERT_EQ(pictures.size(), std::size(kTrayIconSides));
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    const auto& p = pictures[i];
    SCOPED_TRACE(p.width);
    ASSERT_EQ(p.width, static_cast<int>(kTrayIconSides[i]));
    ASSERT_EQ(p.height, p.width);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width * p.height * 4));
    EXPECT_EQ(p.argb[0], 0x00) << "corner alpha";
    const std::size_t middle = (static_cast<std::size_t>(p.height * 11 / 16) * p.width + p.width / 2) * 4;
    EXPECT_EQ((std::vector<std::uint8_t>(p.argb.begin() + middle, p.argb.begin() + middle + 4)),
              (std::vector<std::uint8_t>{0xff, 0x2a, 0x9d, 0x8f}));
  }
  EXPECT_EQ(pictures[0].argb, argb32_pixels(default_icon()).value());
}

// A click with either button opens the menu: the item has no action of its
// own and says so, which is what makes Plasma open the menu. The token a
// host hands over before the click serves the menu choice that follows.
TEST_F(TrayOnTheBus, ClicksAnswerNotSupportedAndTheHostsTokenServesTheNextChoice) {
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    EXPECT_EQ(while_serving([&] { return panel().item_call(method, g_variant_new("(ii)", 10, 20)); }),
              "org.freedesktop.DBus.Error.NotSupported")
        << method;
  }
  EXPECT_TRUE(while_serving([&] { return panel().item_flag("ItemIsMenu"); }));

  // The status row: the menu handler itself takes nothing for it.
  std::vector<std::string> taken;
  std::size_t choices = 0;
  bool take = true;
  fixture().before_menu = [&](const std::string& id) {
    if (id != "band") return;
    ++choices;
    if (take) taken.push_back(fixture().tray.take_activation_token());
  };
  const int band = layout().front().id;
  const auto choose_band = [&] {
    const std::size_t before = choices;
    EXPECT_TRUE(while_serving([&] { return panel().click(band); }));
    EXPECT_TRUE(pump_until([&] { return choices > before; })) << "the choice never reached the handler";
  };
  const auto provide = [&](const char* token) {
    EXPECT_EQ(while_serving([&] {
                return panel().item_call("ProvideXdgActivationToken", g_variant_new("(s)", token));
              }),
              "");
  };
  provide("first-token");
  provide("click-token");  // the newer one counts
  EXPECT_EQ(while_serving([&] { return panel().item_call("Activate", g_variant_new("(ii)", 1, 1)); }),
            "org.freedesktop.DBus.Error.NotSupported");
  choose_band();
  choose_band();  // taken once
  // A choice that does not take it still ends it.
  provide("unused-token");
  take = false;
  choose_band();
  take = true;
  choose_band();
  fixture().before_menu = nullptr;
  EXPECT_EQ(taken, (std::vector<std::string>{"click-token", "", ""}));
}

// The state client writes the tooltip from a worker thread once a minute;
// hosts hear of it only when the text changed.
TEST_F(TrayOnTheBus, TooltipChangesReachTitleAndToolTipAnnouncedOncePerChange) {
  const std::string first = "Pemo \u2014 Focus 13% \u00b7 Stress 100% \u00b7 Blocco 0%";
  const std::string second = "Pemo \u2014 Focus 14% \u00b7 Stress 99% \u00b7 Blocco 0%";
  std::thread worker([&] {
    auto& tray = fixture().tray;
    set_tray_tooltip(tray, "Pemo \u2014 monitoraggio non attivo");  // as it is: no change
    set_tray_tooltip(tray, first);
    set_tray_tooltip(tray, first);
    set_tray_tooltip(tray, second);
  });
  worker.join();
  EXPECT_TRUE(pump_until([&] { return tooltip() == second; }));
  EXPECT_EQ(title(), second);
  // The signals come before the answer that read the second text.
  EXPECT_TRUE(pump_until([&] { return panel().signals("NewToolTip") >= 2; }));
  EXPECT_EQ(panel().signals("NewToolTip"), 2);
  EXPECT_EQ(panel().signals("NewTitle"), 2);
  EXPECT_EQ(panel().signals("NewIcon"), 0);
  EXPECT_EQ(panel().signals("NewStatus"), 0);
}

TEST_F(TrayOnTheBus, MenuShowsStatusRowsSeparatorAndActionsInOrder) {
  const auto rows = layout();
  ASSERT_EQ(rows.size(), 6u);
  struct Expected {
    const char* type;
    const char* label;
    bool enabled;
  } expected[] = {{"", "Stato: \u2014", false}, {"", "Aggiornato: \u2014", false},   {"separator", "", true},
                  {"", "Mostra Pemo", true},    {"", "Mi serve una mano ora", true}, {"", "Esci", true}};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].type, expected[i].type);
    if (rows[i].type != "separator") {
      EXPECT_EQ(rows[i].label, expected[i].label);
    }
    EXPECT_EQ(rows[i].enabled, expected[i].enabled);
    EXPECT_TRUE(rows[i].visible);
  }

  set_tray_status(fixture().status, "Sereno", "Aggiornato adesso");
  EXPECT_TRUE(pump_until([&] {
    const auto now = layout();
    return now.size() == 6 && now[0].label == "Stato: Sereno" && now[1].label == "Aggiornato adesso";
  }));
  const auto after = layout();
  EXPECT_FALSE(after[0].enabled);
  EXPECT_FALSE(after[1].enabled);

  // An underscore would mark an access key; the rows show it as it came.
  set_tray_status(fixture().status, "a_b", "_");
  EXPECT_TRUE(pump_until([&] {
    const auto now = layout();
    return now.size() == 6 && now[0].label == "Stato: a__b" && now[1].label == "__";
  }));
}

TEST_F(TrayOnTheBus, ClicksReachTheMenuHandler) {
  auto& desktop = fixture().desktop;
  // A status row is no action, even when a panel sends a click for it.
  const int band = layout().front().id;
  EXPECT_TRUE(while_serving([&] { return panel().click(band); }));
  const int help = row_id("Mi serve una mano ora");
  EXPECT_TRUE(while_serving([&] { return panel().click(help); }));
  ASSERT_TRUE(pump_until([&] { return !desktop.events().empty(); }));
  EXPECT_EQ(desktop.events().front(), (std::pair<std::string, nlohmann::json>{"self-help", nullptr}));
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"present"}));

  const int quit = row_id("Esci");
  EXPECT_TRUE(while_serving([&] { return panel().click(quit); }));
  EXPECT_TRUE(pump_until([&] { return desktop.exit_code().has_value(); }));
  EXPECT_EQ(desktop.exit_code(), 0);
}

// A watcher that restarts (a panel restarting) is told of the item again.
TEST_F(TrayOnTheBus, RegistersAgainWhenTheWatcherComesBack) {
  auto& watcher = fixture().watcher;
  const ItemAddress before = *watcher->item();
  watcher.reset();
  watcher = std::make_unique<testing::FakeStatusWatcher>(true);
  ASSERT_TRUE(pump_until([&] { return watcher->item().has_value(); }))
      << "no registration with the new watcher";
  EXPECT_EQ(watcher->item()->bus_name, before.bus_name);
  EXPECT_EQ(watcher->item()->path, "/StatusNotifierItem");
  EXPECT_EQ(while_serving([&] { return panel().item_text("Id"); }), "pemo-tray");
}

// Whether a host shows the icon, followed in this process while the watcher
// comes and goes and announces a host each way real watchers do.
TEST(TrayHosts, FollowTheWatcherAndEveryWayItAnnouncesAHost) {
  using Announce = testing::FakeStatusWatcher::Announce;
  StatusNotifierTray tray;
  // What does not change has no event to wait for: the loop runs a while.
  const auto settle = [] { pump_until([] { return false; }, 1); };
  settle();
  EXPECT_FALSE(tray.icons_shown()) << "no watcher";
  {
    testing::FakeStatusWatcher watcher(false);
    ASSERT_TRUE(pump_until([&] { return watcher.host_reads() >= 1; }));
    settle();
    EXPECT_FALSE(tray.icons_shown()) << "a watcher without a host";
    for (const auto how : {Announce::HostSignal, Announce::PropertiesChanged, Announce::Invalidated}) {
      SCOPED_TRACE(static_cast<int>(how));
      watcher.set_host(true, how);
      EXPECT_TRUE(pump_until([&] { return tray.icons_shown(); }));
      watcher.set_host(false, how);
      EXPECT_TRUE(pump_until([&] { return !tray.icons_shown(); }));
    }
    watcher.set_host(true, Announce::HostSignal);
    ASSERT_TRUE(pump_until([&] { return tray.icons_shown(); }));
  }
  EXPECT_TRUE(pump_until([&] { return !tray.icons_shown(); })) << "the watcher went away";
  testing::FakeStatusWatcher again(true);
  EXPECT_TRUE(pump_until([&] { return tray.icons_shown(); })) << "a watcher with a host from its start";
}

// xfce4-panel with one panel holding only its status tray plugin, which is
// the watcher and the host in one. Its settings go into the test's own
// XDG_CONFIG_HOME, which tests/session-run provides.
class XfcePanel {
 public:
  static bool installed() {
    gchar* path = g_find_program_in_path("xfce4-panel");
    g_free(path);
    return path != nullptr;
  }

  XfcePanel() : connection_(private_connection()) {
    const std::filesystem::path dir =
        std::filesystem::path(g_get_user_config_dir()) / "xfce4/xfconf/xfce-perchannel-xml";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "xfce4-panel.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";
    panel_ = std::make_unique<testing::Child>(
        std::vector<std::string>{"xfce4-panel", "--disable-wm-check", "--sm-client-disable"});
  }
  ~XfcePanel() { g_object_unref(connection_); }

  // Blocking reads of the watcher's properties (the panel is another process).
  std::optional<bool> host_registered() {
    GVariant* v = watcher_property("IsStatusNotifierHostRegistered");
    if (v == nullptr) return std::nullopt;
    const bool host = g_variant_get_boolean(v);
    g_variant_unref(v);
    return host;
  }
  // The registered items as "<bus name><object path>".
  std::vector<std::string> items() {
    std::vector<std::string> out;
    GVariant* v = watcher_property("RegisteredStatusNotifierItems");
    if (v == nullptr) return out;
    gsize n = 0;
    const gchar** names = g_variant_get_strv(v, &n);
    out.assign(names, names + n);
    g_free(names);
    g_variant_unref(v);
    return out;
  }

 private:
  GVariant* watcher_property(const char* name) {
    GVariant* reply =
        g_dbus_connection_call_sync(connection_, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                    "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name),
                                    G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
  }

  GDBusConnection* connection_;
  std::unique_ptr<testing::Child> panel_;
};

// Who reads the item's ToolTip, as a bus monitor sees the calls: a Get of
// ToolTip or a GetAll of the item's interface, by sender.
class ToolTipReads {
 public:
  ToolTipReads() : connection_(private_connection()) {
    g_dbus_connection_add_filter(connection_, &ToolTipReads::filter, this, nullptr);
    const gchar* rules[] = {
        "type='method_call',path='/StatusNotifierItem',interface='org.freedesktop.DBus.Properties'", nullptr};
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", rules, 0u), G_VARIANT_TYPE("()"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, &error);
    EXPECT_NE(reply, nullptr) << "BecomeMonitor: " << (error ? error->message : "");
    g_clear_error(&error);
    if (reply) g_variant_unref(reply);
  }
  ~ToolTipReads() {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  // Reads by every connection but `except`.
  int by_others(const std::string& except) {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& [sender, count] : reads_) n += sender == except ? 0 : count;
    return n;
  }

 private:
  // On GDBus's worker thread. A monitor only listens: every message it is
  // shown is dropped here, so that the connection never answers one.
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer user) {
    if (!incoming) return message;
    const auto type = g_dbus_message_get_message_type(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_RETURN || type == G_DBUS_MESSAGE_TYPE_ERROR) return message;
    auto* self = static_cast<ToolTipReads*>(user);
    GVariant* body = g_dbus_message_get_body(message);
    const char* member = g_dbus_message_get_member(message);
    const char* sender = g_dbus_message_get_sender(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && body != nullptr && member != nullptr &&
        sender != nullptr) {
      const gchar* interface = nullptr;
      const gchar* name = "";
      if (g_strcmp0(member, "Get") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(ss)"))) {
        g_variant_get(body, "(&s&s)", &interface, &name);
      } else if (g_strcmp0(member, "GetAll") == 0 && g_variant_is_of_type(body, G_VARIANT_TYPE("(s)"))) {
        g_variant_get(body, "(&s)", &interface);
        name = "ToolTip";
      }
      if (g_strcmp0(interface, "org.kde.StatusNotifierItem") == 0 && g_strcmp0(name, "ToolTip") == 0) {
        std::lock_guard lock(self->mu_);
        ++self->reads_[sender];
      }
    }
    g_object_unref(message);
    return nullptr;
  }

  GDBusConnection* connection_;
  std::mutex mu_;
  std::map<std::string, int> reads_;
};

// How many pixels on the screen have exactly this colour.
int pixels_of_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot =
      gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return 0;
  const int channels = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* data = gdk_pixbuf_read_pixels(shot);
  int n = 0;
  for (int y = 0; y < gdk_pixbuf_get_height(shot); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(shot); ++x) {
      const guchar* px = data + y * stride + x * channels;
      n += px[0] == r && px[1] == g && px[2] == b;
    }
  }
  g_object_unref(shot);
  return n;
}

TEST(XfcePanelHost, RegistersTheItemReadsItsToolTipAndShowsIt) {
  if (!XfcePanel::installed()) GTEST_SKIP() << "xfce4-panel is not installed: no real tray host to test with";
  gtk_init(nullptr, nullptr);
  ToolTipReads reads;
  XfcePanel xfce;
  ASSERT_TRUE(pump_until([&] { return while_serving([&] { return xfce.host_registered() == true; }); }, 60))
      << "xfce4-panel's status tray did not become watcher and host";

  StatusNotifierTray tray;
  TrayStatus status;
  ASSERT_TRUE(build_tray(tray, tray_icon_pictures(), status, [](const std::string&) {}).ok());
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const std::string own = g_dbus_connection_get_unique_name(bus);
  const std::string entry = own + "/StatusNotifierItem";
  EXPECT_TRUE(pump_until([&] {
    const auto items = while_serving([&] { return xfce.items(); });
    return std::find(items.begin(), items.end(), entry) != items.end();
  })) << "the watcher does not list "
      << entry;
  EXPECT_TRUE(pump_until([&] { return tray.icons_shown(); })) << "the panel's host is not followed";

  // The panel reads the tooltip, and reads it again when it changes.
  ASSERT_TRUE(pump_until([&] { return reads.by_others(own) >= 1; })) << "the panel never read the ToolTip";
  const int before = reads.by_others(own);
  const std::string text = "Pemo \u2014 Focus 13% \u00b7 Stress 100% \u00b7 Blocco 0%";
  std::thread([&] { set_tray_tooltip(tray, text); }).join();
  EXPECT_TRUE(pump_until([&] { return reads.by_others(own) > before; })) << "no read after NewToolTip";

  // A query of ours gives the same text while the panel draws the icon: the
  // drop's teal is on the screen.
  Panel query(ItemAddress{own, "/StatusNotifierItem"});
  EXPECT_EQ(while_serving([&] { return query.tooltip().title; }), text);
  EXPECT_TRUE(pump_until([&] { return pixels_of_colour(0x2a, 0x9d, 0x8f) >= 16; }))
      << "the icon is not on the screen";
  g_object_unref(bus);
}

// ICCCM window states.
constexpr long kNormalState = 1;
constexpr long kIconicState = 3;

// The real program under openbox, which honours minimising and keeps
// WM_STATE; the test plays the panel when a host is wanted.
class ProgramTray : public ::testing::Test {
 protected:
  void SetUp() override {
    // Windows come and go under the window manager while the tree is walked.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    ASSERT_TRUE(desktop_.open());
    openbox_ = std::make_unique<testing::Child>(std::vector<std::string>{"openbox", "--sm-disable"});
    ASSERT_TRUE(openbox_->running()) << "openbox is not installed";
    ASSERT_TRUE(testing::eventually([&] { return desktop_.has_window_manager(); }))
        << "openbox did not start";
  }
  void TearDown() override { testing::end_pemo(pid_, display_); }

  // Starts the program and waits for its window, shown and managed.
  void start() {
    pid_ = testing::start_pemo();
    ASSERT_TRUE(testing::eventually(
        [&] {
          window_ = testing::find_named(display_, DefaultRootWindow(display_), "Pemo");
          return window_ != 0 && state() == kNormalState;
        },
        60))
        << "the window never showed";
  }
  std::optional<long> state() { return testing::wm_state(display_, window_); }
  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }
  bool shown() { return state() == kNormalState && testing::viewable(display_, window_); }

  // A close request as the title bar's button sends it; true once the window
  // is in `wanted` (none: withdrawn, which openbox marks by removing WM_STATE).
  bool close_leaves(std::optional<long> wanted) {
    testing::request_close(display_, window_);
    const bool reached = testing::eventually(
        [&] {
          const auto now = state();
          const bool withdrawn = !now || *now == 0;
          return (wanted ? now == wanted : withdrawn) && !testing::viewable(display_, window_);
        },
        30);
    return reached && running();
  }
  // Brings a minimised window back the way a task switcher does.
  bool restore() {
    return testing::eventually([&] {
      desktop_.request_active(window_);
      return shown();
    });
  }
  // "Mostra Pemo", clicked on the panel.
  static bool show_from_menu(Panel& panel) {
    for (const auto& row : panel.layout()) {
      if (row.label == "Mostra Pemo") return panel.click(row.id);
    }
    ADD_FAILURE() << "no row Mostra Pemo";
    return false;
  }
  testing::X11Desktop desktop_;
  std::unique_ptr<testing::Child> openbox_;
  Display* display_ = nullptr;
  pid_t pid_ = -1;
  Window window_ = 0;
};

TEST_F(ProgramTray, WithoutAHostClosingMinimisesAndAHostThatComesLaterMakesItHide) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_TRUE(close_leaves(kIconicState)) << "no watcher: minimised, process running";
  ASSERT_TRUE(restore());

  testing::FakeStatusWatcher watcher(false);
  const auto item = watcher.wait_for_item();
  ASSERT_TRUE(item.has_value()) << "the program's icon did not register with the watcher";
  Panel panel(*item);
  ASSERT_TRUE(watcher.wait_until_taken_in(1));
  EXPECT_TRUE(close_leaves(kIconicState)) << "a watcher without a host: still minimised";
  ASSERT_TRUE(restore());

  watcher.set_host(true, testing::FakeStatusWatcher::Announce::HostSignal);
  ASSERT_TRUE(watcher.wait_until_taken_in(2));
  EXPECT_TRUE(close_leaves(std::nullopt)) << "a host now shows the icon: hidden";
  ASSERT_TRUE(show_from_menu(panel));
  EXPECT_TRUE(testing::eventually([&] { return shown(); })) << "Mostra Pemo did not bring it back";
}

TEST_F(ProgramTray, WithAHostClosingHidesMostraPemoShowsItAndWithoutTheWatcherItMinimises) {
  auto watcher = std::make_unique<testing::FakeStatusWatcher>(true);
  ASSERT_NO_FATAL_FAILURE(start());
  const auto item = watcher->wait_for_item();
  ASSERT_TRUE(item.has_value()) << "the program's icon did not register with the watcher";
  Panel panel(*item);
  ASSERT_TRUE(watcher->wait_until_taken_in(1));
  EXPECT_TRUE(close_leaves(std::nullopt)) << "hidden, process running";
  ASSERT_TRUE(show_from_menu(panel));
  EXPECT_TRUE(testing::eventually([&] { return shown(); })) << "Mostra Pemo did not bring it back";

  // The panel goes away: the name has no owner for the bus, and the program
  // took that in before it answers the panel's next call.
  watcher.reset();
  GDBusConnection* c = private_connection();
  EXPECT_TRUE(testing::eventually([&] {
    GVariant* has = g_dbus_connection_call_sync(
        c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr, nullptr);
    gboolean owned = TRUE;
    if (has) {
      g_variant_get(has, "(b)", &owned);
      g_variant_unref(has);
    }
    return owned == FALSE;
  }));
  g_object_unref(c);
  EXPECT_FALSE(panel.layout().empty());
  EXPECT_TRUE(close_leaves(kIconicState)) << "no watcher any more: minimised";
}

// The real program under a real host: the panel's watcher lists its item,
// whose ToolTip holds the first tooltip, and closing the window hides it.
TEST_F(ProgramTray, UnderXfcePanelTheItemCarriesTheTooltipAndClosingHides) {
  if (!XfcePanel::installed()) GTEST_SKIP() << "xfce4-panel is not installed: no real tray host to test with";
  XfcePanel xfce;
  ASSERT_TRUE(testing::eventually([&] { return xfce.host_registered() == true; }, 60))
      << "xfce4-panel's status tray did not become watcher and host";
  ASSERT_NO_FATAL_FAILURE(start());
  std::optional<ItemAddress> item;
  ASSERT_TRUE(testing::eventually([&] {
    for (const auto& entry : xfce.items()) {
      const auto slash = entry.find('/');
      if (slash != std::string::npos) item = ItemAddress{entry.substr(0, slash), entry.substr(slash)};
    }
    return item.has_value();
  })) << "the panel's watcher does not list the program's item";
  EXPECT_EQ(item->path, "/StatusNotifierItem");
  Panel panel(*item);
  EXPECT_EQ(panel.tooltip().title, "Pemo \u2014 monitoraggio non attivo");
  EXPECT_EQ(panel.item_text("Title"), "Pemo \u2014 monitoraggio non attivo");
  // The program read the watcher's host before the watcher listed its item,
  // and answers this query after taking that in.
  EXPECT_TRUE(close_leaves(std::nullopt)) << "a real host shows the icon: hidden";
  ASSERT_TRUE(show_from_menu(panel));
  EXPECT_TRUE(testing::eventually([&] { return shown(); }, 10)) << "Mostra Pemo did not bring it back";
}

}  // namespace
}  // namespace pemo
