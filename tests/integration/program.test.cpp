// The real program under Xvfb: its window, closing it to the tray, and the
// monitor's main road against the stand-in backend.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "platform/credentials/secret_credential_store.hpp"
#include "platform/system/environment.hpp"
#include "shell/app.hpp"
#include "state/config.hpp"
#include "state/session.hpp"
#include "support/bus_service.hpp"
#include "support/fake_notification_server.hpp"
#include "support/fake_status_watcher.hpp"
#include "support/files.hpp"
#include "support/keyring.hpp"
#include "support/standin_process.hpp"
// Last: it brings Xlib, whose macros clash with the rest.
#include "support/program_window.hpp"

namespace {

using pemo::testing::count_shown;
using pemo::testing::end_pemo;
using pemo::testing::eventually;
using pemo::testing::find_named;
using pemo::testing::has_focus;
using pemo::testing::request_close;
using pemo::testing::start_pemo;
using pemo::testing::viewable;

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    pid_ = start_pemo();
  }
  void TearDown() override { end_pemo(pid_, display_); }
  bool running() { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  // A panel shows the tray icon, so closing hides the window.
  pemo::testing::FakeStatusWatcher watcher_{true};
  Display* display_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(Program, OpensPemoAt800By800AndClosingHidesItWhileTheProcessStays) {
  Window w = 0;
  ASSERT_TRUE(eventually([&] {
    return (w = find_named(display_, DefaultRootWindow(display_), "Pemo")) != 0 && viewable(display_, w);
  }));
  XWindowAttributes a;
  ASSERT_TRUE(XGetWindowAttributes(display_, w, &a));
  EXPECT_EQ(a.width, 800);
  EXPECT_EQ(a.height, 800);

  ASSERT_TRUE(watcher_.wait_until_taken_in(1));
  request_close(display_, w);

  EXPECT_TRUE(eventually([&] { return !viewable(display_, w); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(running());
}

// A second start in the same session (from a launcher, with its startup
// id), with the first closed to the tray: the first shows its window again,
// focused, and the second ends with status 0 without a window or a tray
// item of its own.
TEST_F(Program, ASecondStartShowsTheFirstAndEnds) {
  Window w = 0;
  ASSERT_TRUE(eventually([&] {
    return (w = find_named(display_, DefaultRootWindow(display_), "Pemo")) != 0 && viewable(display_, w);
  }));
  ASSERT_TRUE(watcher_.wait_until_taken_in(1));
  request_close(display_, w);
  ASSERT_TRUE(eventually([&] { return !viewable(display_, w); }));

  pemo::testing::TempFolder folder;
  const std::string log = (folder.path() / "second.stderr").string();
  const auto started = std::chrono::steady_clock::now();
  const pid_t second = start_pemo(log, {"DESKTOP_STARTUP_ID=pemo-test-launch"});
  int status = -1;
  ASSERT_TRUE(eventually([&] { return waitpid(second, &status, WNOHANG) == second; }))
      << "the second start did not end";
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(pemo::testing::read_bytes(log), "pemo: Pemo è già in esecuzione: mostrata la sua finestra\n");
  std::cerr << "the second start ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  EXPECT_TRUE(eventually([&] { return viewable(display_, w); }, 10)) << "the window did not come back";
  EXPECT_TRUE(eventually([&] { return has_focus(display_, w); }, 10)) << "the window did not take the focus";
  EXPECT_EQ(count_shown(display_, DefaultRootWindow(display_), "Pemo"), 1);
  EXPECT_EQ(watcher_.registrants(), 1u);
  EXPECT_TRUE(running());
}

// The process that owns the session's Pemo name, by its pid; -1 when none.
pid_t pemo_owner_pid() {
  GError* error = nullptr;
  GDBusConnection* bus = pemo::testing::private_session_connection(&error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return -1;
  }
  pid_t pid = -1;
  GVariant* owner = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", "com.belnox.pemo"), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (owner != nullptr) {
    guint32 value = 0;
    g_variant_get(owner, "(u)", &value);
    pid = static_cast<pid_t>(value);
    g_variant_unref(owner);
  }
  g_object_unref(bus);
  return pid;
}

// A first Pemo whose main loop is stopped (as one stuck in a driver or held
// by a debugger): a second start gives up within seconds with its line and
// a failure status, and once the first goes on it is still the only Pemo,
// and answers the next start.
TEST_F(Program, ASecondStartBesideAStoppedOneSaysSoAndEnds) {
  Window w = 0;
  ASSERT_TRUE(eventually([&] {
    return (w = find_named(display_, DefaultRootWindow(display_), "Pemo")) != 0 && viewable(display_, w);
  }));
  ASSERT_TRUE(watcher_.wait_until_taken_in(1));
  ASSERT_EQ(pemo_owner_pid(), pid_);
  ASSERT_EQ(kill(pid_, SIGSTOP), 0);
  int status = -1;
  ASSERT_TRUE(eventually([&] { return waitpid(pid_, &status, WNOHANG | WUNTRACED) == pid_; }, 10))
      << "the first did not stop";
  ASSERT_TRUE(WIFSTOPPED(status)) << "wait status " << status;

  pemo::testing::TempFolder folder;
  const std::string log = (folder.path() / "second.stderr").string();
  const auto started = std::chrono::steady_clock::now();
  const pid_t second = start_pemo(log, {"DESKTOP_STARTUP_ID=pemo-test-launch"});
  const bool ended = eventually([&] { return waitpid(second, &status, WNOHANG) == second; }, 60);
  const auto took = std::chrono::steady_clock::now() - started;
  kill(pid_, SIGCONT);
  if (!ended) end_pemo(second, nullptr);
  ASSERT_TRUE(ended) << "the second start did not end in 60 s";
  std::cerr << "the second start ended after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";
  // Its own wait is a few seconds; the rest is starting a process (slow under
  // the sanitizers). GLib alone would have waited 25 s, then run.
  EXPECT_LT(took, std::chrono::seconds(20));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == pemo::kRefusedStartExitCode)
      << "wait status " << status;
  EXPECT_EQ(pemo::testing::read_bytes(log), "pemo: Pemo è già in esecuzione ma non risponde\n");

  // Going on, the first is still the only one, and answers as before.
  const pid_t third = start_pemo(log);
  ASSERT_TRUE(eventually([&] { return waitpid(third, &status, WNOHANG) == third; }))
      << "the next start did not end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
  EXPECT_EQ(pemo::testing::read_bytes(log), "pemo: Pemo è già in esecuzione: mostrata la sua finestra\n");
  EXPECT_TRUE(running());
  EXPECT_EQ(pemo_owner_pid(), pid_);
  EXPECT_EQ(count_shown(display_, DefaultRootWindow(display_), "Pemo"), 1);
  EXPECT_EQ(watcher_.registrants(), 1u);
}

// With no session bus to hold the name, the program runs as before: no guard,
// and no failure.
TEST(ProgramWithoutASessionBus, StartsUnguarded) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  pemo::testing::TempFolder folder;
  const std::string log = (folder.path() / "pemo.stderr").string();
  const pid_t pid =
      start_pemo(log, {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + (folder.path() / "no-bus").string()});
  EXPECT_TRUE(eventually([&] {
    const Window w = find_named(display, DefaultRootWindow(display), "Pemo");
    return w != 0 && viewable(display, w);
  }));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  const std::string said = pemo::testing::read_bytes(log);
  EXPECT_EQ(said.find("un solo Pemo"), std::string::npos) << said;
  EXPECT_EQ(said.find("già in esecuzione"), std::string::npos) << said;
  end_pemo(pid, display);
}

// The program with consent given, its settings pointing at the stand-in and
// a session in the keyring: it uploads at once, polls, and delivers a new
// intervention with a native notification and its window brought back.
class MonitoredProgram : public ::testing::Test {
 protected:
  explicit MonitoredProgram(bool silent_notifications = false) : notifications_(silent_notifications) {}
  void SetUp() override {
    display_ = XOpenDisplay(nullptr);
    ASSERT_NE(display_, nullptr);
    const auto session = standin_.login("demo@pemo.local", "pemo-demo");
    ASSERT_TRUE(session.is_object());
    access_token_ = session["access_token"];
    pemo::SecretCredentialStore keyring;
    ASSERT_TRUE(pemo::store_session(keyring, {access_token_, session["refresh_token"]}));
    ASSERT_TRUE(pemo::write_config(pemo::ProcessEnvironment(),
                                   pemo::AppConfig{standin_.base_url(), "anon-program", true, "adult"}));
  }
  void start() { pid_ = start_pemo(log_path()); }
  void TearDown() override {
    end_pemo(pid_, display_);
    if (HasFailure()) std::cerr << "pemo's standard error:\n" << log_text();
  }
  std::string log_path() const { return (folder_.path() / "pemo.stderr").string(); }
  std::string log_text() const {
    std::ifstream in(log_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Once the first poll has come: the window, closed to the tray; 0 when a
  // step failed.
  Window hide_after_first_poll() {
    Window w = 0;
    const bool shown =
        eventually([&] { return !standin_.requests("GET", "/rest/v1/intervention_log?").empty(); }) &&
        eventually([&] {
          return (w = find_named(display_, DefaultRootWindow(display_), "Pemo")) != 0 &&
                 viewable(display_, w);
        }) &&
        watcher_.wait_until_taken_in(1);
    if (!shown) return 0;
    request_close(display_, w);
    return eventually([&] { return !viewable(display_, w); }) ? w : 0;
  }

  pemo::testing::TempFolder folder_;
  pemo::testing::Standin standin_;
  pemo::testing::FakeNotificationServer notifications_;
  pemo::testing::FakeStatusWatcher watcher_{true};
  std::string access_token_;
  Display* display_ = nullptr;
  pid_t pid_ = -1;
};

TEST_F(MonitoredProgram, UploadsPollsAndDeliversANewIntervention) {
  // The first tick comes at once; with the display idle for a few seconds by
  // then, it already counts as a short pause when the intervention arrives.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  start();

  std::vector<nlohmann::json> uploads;
  ASSERT_TRUE(
      eventually([&] { return !(uploads = standin_.requests("POST", "/functions/v1/state")).empty(); }));
  EXPECT_EQ(uploads[0]["headers"]["authorization"], "Bearer " + access_token_);
  EXPECT_EQ(uploads[0]["headers"]["apikey"], "anon-program");
  const auto body = nlohmann::json::parse(uploads[0]["body"].get<std::string>());
  pemo::SecretCredentialStore keyring;
  EXPECT_EQ(body["device_id"], pemo::load_or_create_device_id(keyring).value());
  EXPECT_EQ(body["source_type"], "desktop-heuristic");
  EXPECT_EQ(body["app_version"], "1.11.7");
  EXPECT_EQ(body["context_adjusted"], false);

  // The first poll only takes note of what is there.
  const Window w = hide_after_first_poll();
  ASSERT_NE(w, 0u);

  const std::string message = "Alzati e bevi un bicchiere d'acqua";
  standin_.admin(pemo::HttpMethod::Post, "/admin/interventions",
                 {{"email", "demo@pemo.local"}, {"message_text", message}});
  // The next poll comes 30 s after the first; the delivery at its first
  // check, or at the latest after the next tick a minute after the first.
  // Two calls: the native one, then the page's own in answer to the
  // "intervention" event, which is how the page learns the message at all.
  // The second replaces the first: the user sees one notification.
  ASSERT_TRUE(notifications_.wait_for(2, std::chrono::seconds(100)));
  const auto shown = notifications_.shown();
  for (const auto& one : shown) {
    EXPECT_EQ(one.app_name, "Pemo");
    EXPECT_EQ(one.summary, "Pemo");
    EXPECT_EQ(one.body, message);
  }
  EXPECT_EQ(shown[0].replaces_id, 0u);
  EXPECT_EQ(shown[1].replaces_id, shown[0].id) << "a second notification of one intervention";
  EXPECT_TRUE(eventually([&] { return viewable(display_, w); }));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);
}

// A notification service that takes every call and never answers.
class MonitoredProgramSilentNotifications : public MonitoredProgram {
 protected:
  MonitoredProgramSilentNotifications() : MonitoredProgram(true) {}
};

// Two interventions from one poll, with a notification service that never
// answers: both reach the page and the window comes back at once; the
// notifications fail later, on the notifier's own limit.
TEST_F(MonitoredProgramSilentNotifications, InterventionsReachThePageAtOnce) {
  std::this_thread::sleep_for(std::chrono::seconds(6));  // idle: a short pause at the first check
  start();
  const Window w = hide_after_first_poll();
  ASSERT_NE(w, 0u);

  for (const char* message : {"Prima", "Seconda"}) {
    standin_.admin(pemo::HttpMethod::Post, "/admin/interventions",
                   {{"email", "demo@pemo.local"}, {"message_text", message}});
  }
  // The page asks for the learning state on each "intervention" event.
  const auto asked = [&] { return standin_.requests("GET", "/functions/v1/learning-state").size(); };
  const auto asked_before = asked();
  ASSERT_TRUE(
      eventually([&] { return standin_.requests("GET", "/rest/v1/intervention_log?").size() >= 2; }, 40));
  const auto polled = std::chrono::steady_clock::now();
  ASSERT_TRUE(eventually([&] { return viewable(display_, w) && asked() >= asked_before + 2; }, 60));
  const auto reached = std::chrono::steady_clock::now() - polled;
  // At once: before the notifier's limit (5 s from the delivery) ended either
  // notification, however long the way to the page took.
  const std::string failed = "pemo: notifica nativa fallita: il servizio di notifiche non ha risposto entro";
  EXPECT_EQ(log_text().find(failed), std::string::npos) << "the page waited for the notifications";
  std::cerr << "both interventions reached the page "
            << std::chrono::duration_cast<std::chrono::milliseconds>(reached).count()
            << " ms after the poll\n";
  ASSERT_TRUE(notifications_.wait_for(2, std::chrono::seconds(60)));
  // Later the limit ends both.
  EXPECT_TRUE(eventually(
      [&] {
        const std::string text = log_text();
        const auto first = text.find(failed);
        return first != std::string::npos && text.find(failed, first + 1) != std::string::npos;
      },
      60))
      << "the notifications never failed";
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0);
}

// A keyring nobody unlocked: start-up's reading of the stored session makes
// the service show an unlock prompt that stays open. The window comes up and
// answers the window manager all the same.
TEST(ProgramOnALockedKeyring, TheWindowAnswersWhileTheUnlockPromptIsOpen) {
  Display* display = XOpenDisplay(nullptr);
  ASSERT_NE(display, nullptr);
  pemo::SecretCredentialStore keyring;
  ASSERT_TRUE(pemo::store_session(keyring, {"acc", "ref"}));
  ASSERT_TRUE(pemo::write_config(pemo::ProcessEnvironment(),
                                 pemo::AppConfig{"https://backend.invalid", "anon", true, "adult"}));
  pemo::testing::lock_keyring();
  // A panel shows the tray icon, so closing hides the window.
  pemo::testing::FakeStatusWatcher watcher{true};
  const pid_t pid = start_pemo();

  Window w = 0;
  EXPECT_TRUE(eventually([&] {
    return (w = find_named(display, DefaultRootWindow(display), "Pemo")) != 0 && viewable(display, w);
  }));
  if (w != 0) {
    EXPECT_TRUE(watcher.wait_until_taken_in(1));
    request_close(display, w);
    EXPECT_TRUE(eventually([&] { return !viewable(display, w); }));
  }
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);
  end_pemo(pid, display);
}

// A keyring loaded locked from disk (autologin, fingerprint login) holding
// the session and the device id. Start-up's reading shows the unlock
// prompt: dismissed, the program stays logged out of nothing (it says why,
// writes nothing and uploads nothing); answered in a later run, it uploads
// with the original session and device id.
TEST_F(MonitoredProgram, ALockedKeyringKeepsTheDeviceIdAndSession) {
  const std::string device = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  {
    pemo::SecretCredentialStore keyring;
    ASSERT_TRUE(keyring.write("pemo", "device_id", device).ok());
  }
  pemo::testing::restart_keyring_locked();
  start();
  ASSERT_TRUE(pemo::testing::answer_keyring_prompt(nullptr)) << "no unlock prompt";
  ASSERT_TRUE(eventually([&] {
    return log_text().find(
               "pemo: lettura token dal keychain fallita: portachiavi bloccato: sblocco non concesso\n") !=
           std::string::npos;
  }));
  // The page's has_session and the rest get the same answer without asking.
  EXPECT_FALSE(pemo::testing::answer_keyring_prompt(nullptr, 5)) << "a second prompt";
  EXPECT_TRUE(standin_.requests("POST", "/functions/v1/state").empty());
  end_pemo(pid_, nullptr);
  pid_ = -1;
  EXPECT_EQ(pemo::testing::items_for("device_id"), 1);

  pemo::testing::restart_keyring_locked();
  start();
  ASSERT_TRUE(pemo::testing::answer_keyring_prompt(pemo::testing::kKeyringPassword)) << "no unlock prompt";
  std::vector<nlohmann::json> uploads;
  ASSERT_TRUE(
      eventually([&] { return !(uploads = standin_.requests("POST", "/functions/v1/state")).empty(); }));
  EXPECT_EQ(uploads[0]["headers"]["authorization"], "Bearer " + access_token_);
  EXPECT_EQ(nlohmann::json::parse(uploads[0]["body"].get<std::string>())["device_id"], device);
  EXPECT_EQ(pemo::testing::items_for("device_id"), 1);
}

// A backend that floods one upload, hangs the next and drips the poll's
// reply: each fault ends on its own limit, the uploads go on at their pace
// and the window keeps answering meanwhile.
TEST_F(MonitoredProgram, KeepsUploadingAndAnsweringWhileTheBackendMisbehaves) {
  const auto program = [&](const char* method, const char* path, nlohmann::json fault) {
    fault["method"] = method;
    fault["path"] = path;
    fault["status"] = 200;
    standin_.admin(pemo::HttpMethod::Post, "/admin/program", fault);
  };
  program("POST", "/functions/v1/state", {{"flood_bytes", 0}});
  program("POST", "/functions/v1/state", {{"hang", true}});
  program("GET", "/rest/v1/intervention_log", {{"drip_ms", 400}});
  start();

  // The flood ends at the reply limit at once (the status already said the
  // upload was taken); the hang at the stall limit (30 s) a minute later;
  // a minute after that the kept sample goes out with the new one.
  ASSERT_TRUE(eventually([&] { return standin_.requests("POST", "/functions/v1/state").size() >= 2; }, 90));
  Window w = 0;
  ASSERT_TRUE(eventually([&] {
    return (w = find_named(display_, DefaultRootWindow(display_), "Pemo")) != 0 && viewable(display_, w);
  }));
  request_close(display_, w);
  EXPECT_TRUE(eventually([&] { return !viewable(display_, w); }, 15)) << "the window stopped answering";
  ASSERT_TRUE(eventually([&] { return standin_.requests("POST", "/functions/v1/state").size() >= 4; }, 150));
  EXPECT_EQ(waitpid(pid_, nullptr, WNOHANG), 0) << "the program ended";
}

}  // namespace
