// The real tray icon on the test's private session bus: a stand-in
// StatusNotifierWatcher lets appindicator register its item, and a second
// connection reads the item and its menu the way a panel would.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "manifest/manifest.hpp"
#include "platform/linux/appindicator_tray.hpp"
#include "platform/testing/recording_desktop.hpp"
#include "platform/testing/x11_desktop.hpp"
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
  explicit Panel(ItemAddress item) : item_(std::move(item)), connection_(private_connection()) {}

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
};

// One tray per process, as in the program: the watcher, the icon with its
// menu wired to the real menu handler, and the panel's connection.
struct Fixture {
  Fixture() : tray(std::filesystem::temp_directory_path() / "pemo-tray-test") {
    gtk_init(nullptr, nullptr);
    watcher = std::make_unique<testing::FakeStatusWatcher>(true);
    built = build_tray(tray, default_icon(), status, [this](const std::string& id) {
              handle_tray_menu(id, desktop);
            }).ok();
    registered = pump_until([&] { return watcher->item().has_value(); });
    if (registered) panel = std::make_unique<Panel>(*watcher->item());
  }

  std::unique_ptr<testing::FakeStatusWatcher> watcher;
  AppIndicatorTray tray;
  TrayStatus status;
  testing::RecordingDesktop desktop;
  bool built = false;
  bool registered = false;
  std::unique_ptr<Panel> panel;
};

Fixture& fixture() {
  static auto* f = new Fixture();  // the indicator lives as long as the process
  return *f;
}

class TrayOnTheBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fixture().built);
    ASSERT_TRUE(fixture().registered) << "appindicator did not register with the watcher";
  }
  Panel& panel() { return *fixture().panel; }
  std::vector<MenuRow> layout() {
    return while_serving([&] { return panel().layout(); });
  }
  std::string title() {
    return while_serving([&] { return panel().item_text("Title"); });
  }
  int row_id(const std::string& label) {
    for (const auto& row : layout()) {
      if (row.label == label) return row.id;
    }
    ADD_FAILURE() << "no row " << label;
    return -1;
  }
};

TEST_F(TrayOnTheBus, ItemCarriesIdIconAndTheTooltipAsTitle) {
  EXPECT_EQ(while_serving([&] { return panel().item_text("Id"); }), "pemo-tray");
  EXPECT_EQ(title(), "Pemo \u2014 monitoraggio non attivo");
  // The picture is the manifest's default window icon, saved as a file.
  const std::string icon = while_serving([&] { return panel().item_text("IconName"); });
  const std::string theme = while_serving([&] { return panel().item_text("IconThemePath"); });
  const auto file = std::filesystem::path(icon).is_absolute()
                        ? std::filesystem::path(icon)
                        : std::filesystem::path(theme) / (icon + ".png");
  GdkPixbuf* picture = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(picture, nullptr) << file;
  EXPECT_EQ(static_cast<std::uint32_t>(gdk_pixbuf_get_width(picture)), default_icon().width);
  EXPECT_EQ(static_cast<std::uint32_t>(gdk_pixbuf_get_height(picture)), default_icon().height);
  g_object_unref(picture);

  // The state client writes it from a worker thread.
  std::thread worker(
      [] { set_tray_tooltip(fixture().tray, "Pemo \u2014 Focus 13% \u00b7 Stress 100% \u00b7 Blocco 0%"); });
  worker.join();
  EXPECT_TRUE(
      pump_until([&] { return title() == "Pemo \u2014 Focus 13% \u00b7 Stress 100% \u00b7 Blocco 0%"; }));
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
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"show", "focus"}));

  const int quit = row_id("Esci");
  EXPECT_TRUE(while_serving([&] { return panel().click(quit); }));
  EXPECT_TRUE(pump_until([&] { return desktop.exit_code().has_value(); }));
  EXPECT_EQ(desktop.exit_code(), 0);
}

// Whether a host shows the icon, followed in this process while the watcher
// comes and goes and announces a host each way real watchers do.
TEST(TrayHosts, FollowTheWatcherAndEveryWayItAnnouncesAHost) {
  using Announce = testing::FakeStatusWatcher::Announce;
  AppIndicatorTray tray(std::filesystem::temp_directory_path() / "pemo-tray-hosts");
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

}  // namespace
}  // namespace pemo
