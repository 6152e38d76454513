#pragma once
// The real program as a user runs it on a desktop, for the tests inside
// tests/wayland-run: signed in against the stand-in with consent given, its
// standard error kept; and what GNOME Shell says of itself and of Pemo's
// extension. The program is $PEMO_FIGURES_PROGRAM (this build's, or an
// installed one).
#include <arpa/inet.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/credentials/secret_credential_store.hpp"
#include "platform/system/environment.hpp"
#include "state/config.hpp"
#include "state/session.hpp"
#include "support/child_process.hpp"
#include "support/files.hpp"
#include "support/keyring.hpp"
#include "support/program_process.hpp"
#include "support/standin_process.hpp"
#include "support/wayland_session.hpp"

namespace pemo::testing {

inline constexpr const char* kExtensionUuid = "pemo-foreground@belnox.com";

inline std::string program_path() { return env_or_empty("PEMO_FIGURES_PROGRAM"); }
inline std::filesystem::path home() { return env_or_empty("HOME"); }

// A loopback port nobody listens on now.
inline int free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(s);
  return port;
}

inline bool has_bus_owner(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return false;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  gboolean owned = FALSE;
  if (r != nullptr) {
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
  }
  g_object_unref(bus);
  return owned;
}

// The session's keyring, unlocked as at a login (one is made on first use).
inline void keyring_unlocked() {
  if (keyring_daemon() != 0) return;
  FILE* daemon = ::popen("gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1", "w");
  ASSERT_NE(daemon, nullptr);
  std::fputs(kKeyringPassword, daemon);
  ::pclose(daemon);
  ASSERT_TRUE(eventually([] { return has_bus_owner("org.freedesktop.secrets"); }))
      << "no Secret Service on the session bus";
}

// Signed in against `standin` with consent given: the session in the keyring,
// the settings pointing at the stand-in.
inline void signed_in(Standin& standin) {
  const auto session = standin.login("demo@pemo.local", "pemo-demo");
  ASSERT_TRUE(session.is_object());
  SecretCredentialStore keyring;
  ASSERT_TRUE(store_session(keyring, {session["access_token"], session["refresh_token"]}));
  ASSERT_TRUE(
      write_config(ProcessEnvironment(), AppConfig{standin.base_url(), "anon-figures", true, "adult"}));
}

// The program under test, started from the user's home folder (no .env of a
// checkout), its standard error kept.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& env) : log_(home() / "pemo.stderr") {
    pid_ = start_program(program_path(), log_.string(), env, home().string());
  }
  ~RunningProgram() { stop(); }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const { return read_bytes(log_); }
  void stop() {
    using namespace std::chrono_literals;
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    pid_ = -1;
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

inline std::string first_line(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, p) != nullptr) out = buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

inline std::vector<std::string> enabled_extensions() {
  GSettings* settings = g_settings_new("org.gnome.shell");
  std::vector<std::string> out;
  gchar** values = g_settings_get_strv(settings, "enabled-extensions");
  for (gchar** v = values; *v != nullptr; ++v) out.emplace_back(*v);
  g_strfreev(values);
  g_object_unref(settings);
  return out;
}

// The running shell's version text, or empty.
inline std::string shell_version() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return {};
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/gnome/Shell", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.gnome.Shell", "ShellVersion"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (r == nullptr) return {};
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  std::string out = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ? g_variant_get_string(v, nullptr) : "";
  g_variant_unref(v);
  g_variant_unref(r);
  return out;
}

// The shell's state of extension `uuid` (1: active; 4: out of date...), or -1.
inline double extension_state(const char* uuid = kExtensionUuid) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return -1;
  GVariant* r = g_dbus_connection_call_sync(
      bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell.Extensions", "GetExtensionInfo",
      g_variant_new("(s)", uuid), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
  g_object_unref(bus);
  if (r == nullptr) return -1;
  GVariant* info = g_variant_get_child_value(r, 0);
  double state = -1;
  g_variant_lookup(info, "state", "d", &state);
  g_variant_unref(info);
  g_variant_unref(r);
  return state;
}

// The login before, for tests/wayland-run gnome-shell (which starts the next
// shell once this returns): the first session in which Pemo runs, with a
// shell of its own. The program puts in place the form of its extension
// this shell loads, whatever a package left system-wide, and enables it.
inline void first_login_puts_the_extension_in_place() {
  ASSERT_FALSE(program_path().empty()) << "PEMO_FIGURES_PROGRAM names no program";
  const std::string display = "pemo-first-login";
  Child shell({"gnome-shell", "--wayland", "--headless", "--virtual-monitor", "1280x720", "--wayland-display",
               display});
  ASSERT_TRUE(eventually([] { return !shell_version().empty(); })) << "the first shell did not start";
  keyring_unlocked();
  Standin standin;
  signed_in(standin);
  {
    RunningProgram pemo({"WAYLAND_DISPLAY=" + display, "XDG_CURRENT_DESKTOP=GNOME"});
    EXPECT_TRUE(eventually([&] {
      const auto on = enabled_extensions();
      return pemo.log().find("estensione GNOME di Pemo installata") != std::string::npos &&
             std::find(on.begin(), on.end(), kExtensionUuid) != on.end();
    })) << "the extension was not put in place and enabled; the program said:\n"
        << pemo.log();
  }
  const std::string data = env_or_empty("XDG_DATA_HOME");
  const std::string js = read_bytes((data.empty() ? home() / ".local/share" : std::filesystem::path(data)) /
                                    "gnome-shell/extensions" / kExtensionUuid / "extension.js");
  const int major = std::atoi(shell_version().c_str());
  EXPECT_NE(js.find(major >= 45 ? "export default class" : "function init()"), std::string::npos)
      << "GNOME " << major << " loads the " << (major >= 45 ? "ES-module" : "legacy") << " form";
  std::cout << "pemo figures: first login on GNOME Shell " << shell_version()
            << ": the program installed the " << (major >= 45 ? "ES-module" : "legacy")
            << " form of its extension and enabled it\n";
  shell.stop();
  EXPECT_TRUE(eventually([] { return !has_bus_owner("org.gnome.Shell"); })) << "the first shell did not end";
}

}  // namespace pemo::testing
