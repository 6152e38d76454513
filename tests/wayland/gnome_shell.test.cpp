// The GNOME source against a real headless GNOME Shell (tests/wayland-run
// gnome-shell): Pemo's install step runs before the shell starts
// (GnomeShellLogin), the shell then loads the extension as at the next
// login (GnomeShell*).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "monitor/sampler.hpp"
#include "platform/activity/gnome/gnome_activity_source.hpp"
#include "platform/activity/gnome/gnome_extension.hpp"
#include "platform/activity/gnome/mutter_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/system/environment.hpp"
#include "platform/system/files.hpp"
#include "support/activity_waits.hpp"
#include "support/bus_service.hpp"
#include "support/retitle_check.hpp"
#include "support/scripted_session.hpp"
#include "support/wayland_session.hpp"

namespace pemo {
namespace {

using testing::eventually;
using testing::open_gtk_window;
using testing::run;

std::vector<std::string> strv(GSettings* settings, const char* key) {
  std::vector<std::string> out;
  gchar** values = g_settings_get_strv(settings, key);
  for (gchar** v = values; *v != nullptr; ++v) out.emplace_back(*v);
  g_strfreev(values);
  return out;
}

bool lists(GSettings* settings, const char* key, const std::string& uuid) {
  for (const auto& v : strv(settings, key)) {
    if (v == uuid) return true;
  }
  return false;
}

std::string prepare() {
  ProcessEnvironment env;
  std::ostringstream diagnostics;
  GnomeExtensionSetup(env).prepare(diagnostics);
  return diagnostics.str();
}

TEST(GnomeShellLogin, PemoInstallsItsExtensionAndEnablesItUnlessTheUserSaidNo) {
  SKIP_UNLESS_UNDER("gnome-shell-login");
  const std::string uuid = kGnomeExtensionUuid;
  GSettings* settings = g_settings_new("org.gnome.shell");
  const char* none[] = {nullptr};
  const char* ours[] = {kGnomeExtensionUuid, nullptr};

  // Our extension disabled by the user: installed, not enabled, one line.
  g_settings_set_strv(settings, "disabled-extensions", ours);
  g_settings_sync();
  std::string said = prepare();
  EXPECT_NE(said.find("installata"), std::string::npos) << said;
  EXPECT_NE(said.find("disattivata dall'utente: tracciamento della finestra attiva spento"),
            std::string::npos)
      << said;
  EXPECT_FALSE(lists(settings, "enabled-extensions", uuid));
  const auto folder =
      std::filesystem::path(testing::env_or_empty("XDG_DATA_HOME")) / "gnome-shell" / "extensions" / uuid;
  const auto js = read_file(folder / "extension.js");
  ASSERT_TRUE(js.ok()) << js.error();
  // The form this shell loads: the legacy one up to GNOME 44, the ES module from 45.
  gchar* version = nullptr;
  ASSERT_TRUE(g_spawn_command_line_sync("gnome-shell --version", &version, nullptr, nullptr, nullptr));
  const auto major = shell_major_version(version);
  g_free(version);
  ASSERT_TRUE(major.has_value());
  if (*major < 45) {
    EXPECT_NE(js->find("function init()"), std::string::npos)
        << "GNOME " << *major << " loads the legacy form";
  } else {
    EXPECT_NE(js->find("export default class"), std::string::npos)
        << "GNOME " << *major << " loads the ES module";
  }

  // Every user extension off: left so.
  g_settings_set_strv(settings, "disabled-extensions", none);
  g_settings_set_boolean(settings, "disable-user-extensions", TRUE);
  g_settings_sync();
  said = prepare();
  EXPECT_EQ(said.find("installata"), std::string::npos) << "already in place: " << said;
  EXPECT_NE(said.find("estensioni di GNOME disattivate"), std::string::npos) << said;
  EXPECT_FALSE(lists(settings, "enabled-extensions", uuid));
  EXPECT_TRUE(g_settings_get_boolean(settings, "disable-user-extensions"));

  // Allowed: enabled, beside what the user had, and nothing said.
  const char* theirs[] = {"other@example.com", nullptr};
  g_settings_set_strv(settings, "enabled-extensions", theirs);
  g_settings_set_boolean(settings, "disable-user-extensions", FALSE);
  g_settings_sync();
  EXPECT_EQ(prepare(), "");
  EXPECT_EQ(strv(settings, "enabled-extensions"), (std::vector<std::string>{"other@example.com", uuid}));
  EXPECT_EQ(prepare(), "") << "a second start changes nothing";
  EXPECT_EQ(strv(settings, "enabled-extensions").size(), 2u);
  g_object_unref(settings);
}

// A native window and an X11 one (XWayland), each a GTK program; a new
// window takes the focus, closing it gives the focus back.
class GnomeShellSession : public ::testing::Test {
 public:
  void SetUp() override {
    SKIP_UNLESS_UNDER("gnome-shell");
    static int windows = 0;
    suffix_ = std::to_string(++windows);
    // The shell starts in its overview, where no window has the focus.
    static const bool left_overview = leave_overview();
    ASSERT_TRUE(left_overview);
  }
  void TearDown() override {
    for (const auto pid : opened_) ::kill(static_cast<pid_t>(pid), SIGTERM);
  }

  // Opens a window and waits until the source reports it with the focus.
  bool open(const std::string& title, const std::string& backend, int retitle_ms = 0) {
    const std::string name = title + "-" + suffix_;
    if (!open_gtk_window(name, backend, retitle_ms)) return false;
    int waits = 0;
    const bool seen = eventually([&] {
      // A window opened while the overview was still closing stays unfocused.
      if (++waits % 100 == 0) leave_overview();
      const auto got = source.foreground_window();
      last_ = got.ok() ? "window \"" + got->title + "\"" : got.error();
      return got.ok() && got->title.rfind(name, 0) == 0;
    });
    if (seen) {
      opened_.push_back(source.foreground_window()->pid);
    } else {
      last_ += testing::window_diagnostics(name);
    }
    return seen;
  }
  // Closes the focused window and waits until the source reports another.
  bool close_focused() {
    const auto before = source.foreground_window();
    if (!before.ok()) return false;
    ::kill(static_cast<pid_t>(before->pid), SIGTERM);
    return eventually([&] {
      const auto now = source.foreground_window();
      return now.ok() && now->window_id != before->window_id;
    });
  }
  std::string last() const { return last_; }
  static bool leave_overview() { return testing::MutterRemoteInput().press_key(0xff1b /* Escape */); }

  GnomeActivitySource source{std::make_unique<MutterActivitySource>()};

 private:
  std::string suffix_, last_;
  std::vector<std::uint32_t> opened_;
};

TEST_F(GnomeShellSession, FocusChangesBetweenNativeAndXWaylandWindowsAreSwitches) {
  testing::FakeClock clock;
  ForegroundFingerprint fingerprint{0, clock.monotonic_ms()};
  ASSERT_TRUE(open("pemo-native", "wayland")) << "the native window was never reported; last: " << last();
  auto got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_NE(std::filesystem::path(got->process_path).filename().string().find("python3"), std::string::npos)
      << got->process_path;
  EXPECT_GT(got->width, 0);
  EXPECT_GT(got->height, 0);
  const std::string native_id = got->window_id;
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed);
  EXPECT_FALSE(foreground_fingerprint(fingerprint, source, clock).changed);

  ASSERT_TRUE(open("pemo-x11", "x11")) << "the X11 window was never reported; last: " << last();
  got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_NE(got->window_id, native_id);
  EXPECT_NE(got->pid, 0u);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "to XWayland";

  ASSERT_TRUE(close_focused());
  got = source.foreground_window();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(got->window_id, native_id);
  EXPECT_TRUE(foreground_fingerprint(fingerprint, source, clock).changed) << "back to the native window";
}

// The GNOME row of the retitle check the other desktops run: the extension
// reports focus and moves, not captions.
TEST_F(GnomeShellSession, ARetitledWindowIsNoSwitch) {
  ASSERT_TRUE(open("pemo-retitled", "wayland", 20)) << "the window was never reported; last: " << last();
  testing::expect_retitles_are_no_change(testing::retitle_run(source, testing::retitle_span()), false);
}

TEST_F(GnomeShellSession, ScriptedSessionGivesTheSharedFigures) {
  struct Desktop final : testing::ScriptedDesktop {
    GnomeShellSession& s;
    explicit Desktop(GnomeShellSession& session) : s(session) {}
    void focus_first() override {
      if (!first_) {
        first_ = true;
        EXPECT_TRUE(s.open("pemo-first", "wayland")) << s.last();
      } else {
        EXPECT_TRUE(s.close_focused());
      }
    }
    void focus_second() override { EXPECT_TRUE(s.open("pemo-second", "x11")) << s.last(); }
    void move_second() override {
      const auto before = s.source.foreground_window();
      ASSERT_TRUE(before.ok());
      // By its program too: since GNOME 44 the frame around it is a window
      // of mutter-x11-frames with the same title.
      run("xdotool search --all --onlyvisible --pid " + std::to_string(before->pid) + " --name '^" +
          before->title + "$' windowmove 530 120");
      EXPECT_TRUE(eventually([&] {
        const auto now = s.source.foreground_window();
        return now.ok() && now->x != before->x;
      })) << "the move was never reported";
    }
    bool first_ = false;
  } desktop(*this);
  EXPECT_EQ(testing::play_scripted_session(desktop, source), testing::expected_scripted_figures());
}

TEST_F(GnomeShellSession, WindowsFromAnotherConnectionThanTheShellsAreIgnored) {
  ASSERT_TRUE(open("pemo-real", "wayland")) << last();
  const auto real = source.foreground_window();
  ASSERT_TRUE(real.ok());
  GError* error = nullptr;
  GDBusConnection* forger = testing::private_session_connection(&error);
  ASSERT_NE(forger, nullptr) << error->message;
  GDBusConnection* ours = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  GVariant* forged = g_variant_new_parsed("({'id': <'666'>, 'title': <'falso'>, 'x': <1>},)");
  g_variant_ref_sink(forged);
  for (const char* to : {static_cast<const char*>(nullptr), g_dbus_connection_get_unique_name(ours)}) {
    g_dbus_connection_emit_signal(forger, to, "/com/belnox/pemo/Foreground", "com.belnox.pemo.Foreground",
                                  "WindowChanged", forged, nullptr);
  }
  g_dbus_connection_flush_sync(forger, nullptr, nullptr);
  // Absence cannot be awaited: the source is watched for a while.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  while (std::chrono::steady_clock::now() < until) {
    const auto now = source.foreground_window();
    ASSERT_TRUE(now.ok()) << now.error();
    ASSERT_EQ(now->window_id, real->window_id);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  g_variant_unref(forged);
  g_object_unref(ours);
  g_dbus_connection_close_sync(forger, nullptr, nullptr);
  g_object_unref(forger);
}

TEST(GnomeShell, IdleTimeFollowsInput) {
  SKIP_UNLESS_UNDER("gnome-shell");
  GnomeActivitySource source(std::make_unique<MutterActivitySource>());
  testing::MutterRemoteInput input;
  testing::expect_idle_follows_input(
      source, [&] { return input.move_pointer(); }, 100);
}

}  // namespace
}  // namespace pemo
