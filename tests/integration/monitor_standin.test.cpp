// The activity monitor with the real platform parts (libcurl, the keyring on
// the private session bus, the notification service, the X11 activity source) against the
// local stand-in backend. The monitor's loops run on the test's thread with
// the fake clock, so a minute between ticks costs nothing; the network,
// keyring and notification round trips are real.
#include <gtest/gtest.h>

#include <sstream>

#include "backend/wiring.hpp"
#include "monitor/activity_snapshot.hpp"
#include "monitor/context_flag.hpp"
#include "monitor/poller.hpp"
#include "monitor/start_monitoring.hpp"
#include "monitor/state_client.hpp"
#include "platform/activity/x11/x11_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/credentials/secret_credential_store.hpp"
#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/notifications/dbus_notifier.hpp"
#include "platform/http/curl_http_client.hpp"
#include "platform/system/doubles/map_environment.hpp"
#include "state/session.hpp"
#include "state/tray_status.hpp"
#include "state/waiting_samples.hpp"
#include "support/fake_notification_server.hpp"
#include "support/files.hpp"
#include "support/standin_process.hpp"

namespace pemo::testing {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kDemo = "demo@pemo.local";
constexpr const char* kAnonKey = "anon-e2e";

class MonitorEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_cached_session();
    record_persist_error(std::nullopt);
    set_context_adjusted(false);
    const json session = standin.login(kDemo, "pemo-demo");
    ASSERT_TRUE(session.is_object());
    tokens = {session["access_token"], session["refresh_token"]};
    ASSERT_TRUE(store_session(keyring, tokens));
    state.replace_config(AppConfig{standin.base_url() + "/", kAnonKey, true, "adult"});
    auto menu = tray.create_menu({});
    ASSERT_TRUE(tray.build_icon(kTrayId, {}, menu.value(), kTooltipInactive, [](const std::string&) {}));
  }
  void TearDown() override { clear_cached_session(); }

  StateClientInputs inputs() { return {standin.base_url(), kAnonKey, tokens, "device-e2e"}; }
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(diag.str());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  std::vector<json> state_uploads() { return standin.requests("POST", "/functions/v1/state"); }

  Standin standin;
  FakeNotificationServer notifications;
  SessionTokens tokens;
  FakeClock clock;
  ManualRuntime runtime{clock};
  // A stall limit short enough that a hung answer costs the test a few
  // seconds, and far above what any other answer takes.
  CurlHttpClientFactory http{CurlLimits{std::chrono::milliseconds(60'000), std::chrono::seconds(5)}};
  SecretCredentialStore keyring;
  FakeTray tray;
  RecordingDesktop desktop;
  // Before the notifier, whose late outcomes write here.
  std::ostringstream diag;
  DbusNotifier notifier{"Pemo"};
  X11ActivitySource activity;
  TempFolder state_home;
  MapEnvironment env{{"XDG_STATE_HOME", state_home.path().string()}};
  AppState state{clock.monotonic_ms()};
  MonitorContext ctx{state, tray, desktop, notifier, keyring, http, runtime, activity, env, diag};
};

TEST_F(MonitorEndToEnd, StartUploadsTheFirstSampleAtOnceAndPolls) {
  start_monitoring(ctx);
  ASSERT_EQ(runtime.pending(), 2u);
  EXPECT_EQ(tray.tooltip(), kTooltipActive);
  clock.stop_after_sleeps(0);
  EXPECT_THROW(runtime.run_next(), FakeClock::Stop);  // the state client, up to its first sleep
  EXPECT_THROW(runtime.run_next(), FakeClock::Stop);  // the poller, likewise

  const auto uploads = state_uploads();
  ASSERT_EQ(uploads.size(), 1u);
  const json& upload = uploads[0];
  EXPECT_EQ(upload["headers"]["authorization"], "Bearer " + tokens.access_token);
  EXPECT_EQ(upload["headers"]["apikey"], kAnonKey);
  EXPECT_EQ(upload["headers"]["content-type"], "application/json");
  const auto body = ordered_json::parse(upload["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& item : body.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"focus_index", "stress_index", "exec_paralysis_index",
                                            "device_id", "source_type", "app_version", "captured_at",
                                            "context_adjusted", "signals"}));
  EXPECT_EQ(body["device_id"], load_or_create_device_id(keyring).value());
  EXPECT_EQ(body["source_type"], "desktop-heuristic");
  EXPECT_EQ(body["app_version"], "1.11.7");
  EXPECT_EQ(body["captured_at"], "2025-01-01T00:00:00.000Z");  // the fake clock's wall time
  EXPECT_EQ(body["context_adjusted"], false);
  EXPECT_TRUE(body["signals"]["dopamine_foraging_index"].is_number());
  EXPECT_EQ(tray.tooltip()->rfind("Pemo \u2014 Focus ", 0), 0u);

  const auto polls = standin.requests("GET", "/rest/v1/intervention_log?");
  ASSERT_EQ(polls.size(), 1u);
  EXPECT_EQ(polls[0]["headers"]["authorization"], "Bearer " + tokens.access_token);
  EXPECT_TRUE(lines().empty()) << diag.str();
}

TEST_F(MonitorEndToEnd, BacklogDrainsInOrderOnceTheBackendIsBack) {
  standin.admin(HttpMethod::Post, "/admin/program",
                {{"method", "POST"}, {"path", "/functions/v1/state"}, {"count", 2}, {"status", 503}});
  StateClient client(ctx, inputs());
  std::vector<std::string> captured;
  for (int tick = 0; tick < 3; ++tick) {
    captured.push_back(format_captured_at(clock.wall_ms()));
    client.tick();
    clock.advance(kStatePeriodMs);
  }
  EXPECT_TRUE(client.backlog().empty());
  const std::string line = "pemo: POST /state error: POST /state failed: 503 Service Unavailable";
  EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));

  // Sent: the first sample twice in vain, then all three in the order taken.
  std::vector<std::string> sent;
  for (const auto& upload : state_uploads()) {
    sent.push_back(json::parse(upload["body"].get<std::string>())["captured_at"]);
  }
  EXPECT_EQ(sent,
            (std::vector<std::string>{captured[0], captured[0], captured[0], captured[1], captured[2]}));
}

TEST_F(MonitorEndToEnd, SamplesQueuedOfflineArriveOnceAfterARestart) {
  standin.admin(HttpMethod::Post, "/admin/program",
                {{"method", "POST"}, {"path", "/functions/v1/state"}, {"count", 3}, {"status", 503}});
  std::vector<std::string> captured;
  {
    StateClient client(ctx, inputs());
    for (int tick = 0; tick < 3; ++tick) {
      captured.push_back(format_captured_at(clock.wall_ms()));
      client.tick();
      clock.advance(kStatePeriodMs);
    }
    ASSERT_EQ(client.backlog().size(), 3u);
  }  // the process ends
  StateClient client(ctx, inputs());
  captured.push_back(format_captured_at(clock.wall_ms()));
  client.tick();
  EXPECT_TRUE(client.backlog().empty());

  // The stand-in's tokens name the account, and it is the same one.
  std::vector<std::string> sent;
  for (const auto& upload : state_uploads()) {
    sent.push_back(json::parse(upload["body"].get<std::string>())["captured_at"]);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{captured[0], captured[0], captured[0], captured[0], captured[1],
                                            captured[2], captured[3]}));
  EXPECT_EQ(lines().size(), 3u) << diag.str();
}

TEST_F(MonitorEndToEnd, AHungUploadEndsAtTheStallLimitAndKeepsItsSample) {
  standin.admin(HttpMethod::Post, "/admin/program",
                {{"method", "POST"}, {"path", "/functions/v1/state"}, {"hang", true}});
  StateClient client(ctx, inputs());
  client.tick();
  EXPECT_EQ(client.backlog().size(), 1u);
  EXPECT_EQ(lines(), std::vector<std::string>{"pemo: POST /state error: error sending request for url (" +
                                              standin.base_url() + "/functions/v1/state)"});
  clock.advance(kStatePeriodMs);
  client.tick();
  EXPECT_TRUE(client.backlog().empty());
}

TEST_F(MonitorEndToEnd, ExpiredSessionIsRenewedStoredAndTheUploadRetried) {
  standin.admin(HttpMethod::Post, "/admin/expire-tokens", {{"email", kDemo}});
  StateClient client(ctx, inputs());
  client.tick();
  EXPECT_TRUE(client.backlog().empty());
  EXPECT_TRUE(lines().empty()) << diag.str();
  EXPECT_TRUE(desktop.events().empty());

  const auto stored = load_stored_session(keyring);
  ASSERT_TRUE(stored && stored.value());
  EXPECT_NE(stored.value()->access_token, tokens.access_token);
  EXPECT_NE(stored.value()->refresh_token, tokens.refresh_token);
  EXPECT_EQ(cached_session(), *stored.value());
  const auto uploads = state_uploads();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[1]["headers"]["authorization"], "Bearer " + stored.value()->access_token);
  const auto grants = standin.requests("POST", "/auth/v1/token?grant_type=refresh_token");
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_FALSE(grants[0]["headers"].contains("authorization"));

  // The next expiry with the refresh token refused: the page is told once.
  standin.admin(HttpMethod::Post, "/admin/expire-tokens", {{"email", kDemo}});
  standin.admin(HttpMethod::Post, "/admin/program",
                {{"method", "POST"}, {"path", "/auth/v1/token"}, {"count", 2}, {"status", 400}});
  for (int tick = 0; tick < 2; ++tick) {
    clock.advance(kStatePeriodMs);
    client.tick();
  }
  const std::string line = "pemo: refresh token fallito: refresh grant failed: 400 Bad Request";
  EXPECT_EQ(lines(), (std::vector<std::string>{line, line}));
  ASSERT_EQ(desktop.events().size(), 1u);
  EXPECT_EQ(desktop.events()[0].first, "auth-error");
  EXPECT_EQ(desktop.events()[0].second, json("session-expired"));
  EXPECT_EQ(client.backlog().size(), 2u);
}

TEST_F(MonitorEndToEnd, AConfirmedErasureDeletesTheSamplesQueuedDuringAnOutageForGood) {
  standin.admin(HttpMethod::Post, "/admin/program",
                {{"method", "POST"}, {"path", "/functions/v1/state"}, {"count", 2}, {"status", 503}});
  TempFolder config_home;
  const MapEnvironment files{{"XDG_STATE_HOME", state_home.path().string()},
                             {"XDG_CONFIG_HOME", config_home.path().string()}};
  const auto folder = state_home.path() / "com.belnox.pemo";
  StateClient client(ctx, inputs());
  for (int tick = 0; tick < 2; ++tick) {
    client.tick();
    clock.advance(kStatePeriodMs);
  }
  ASSERT_EQ(client.backlog().size(), 2u);
  write_bytes(folder / "backlog.json.corrupt-5", "{}");

  // The backend is back, and the user erases their data through the command.
  BackendDeps deps = make_backend_deps(state, files, keyring, http);
  const auto reply = run_backend_command("erase_my_data", json::object(), deps);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(backlog_path(files).value()));
  EXPECT_TRUE(file_names(folder).empty());

  // Ten minutes on, nothing more has reached the backend.
  const std::size_t before = state_uploads().size();
  EXPECT_EQ(before, 2u);  // the two refused tries
  for (int tick = 0; tick < 10; ++tick) {
    client.tick();
    clock.advance(kStatePeriodMs);
  }
  EXPECT_EQ(state_uploads().size(), before);

  // An account signs in with that address again and consents: only what is
  // captured from then on is sent, now and after a restart.
  standin.admin(HttpMethod::Post, "/admin/users", {{"email", kDemo}, {"password", "pemo-demo"}});
  const json session = standin.login(kDemo, "pemo-demo");
  const SessionTokens again{session["access_token"], session["refresh_token"]};
  cache_session(again);
  state.replace_config(AppConfig{standin.base_url(), kAnonKey, true, "adult"});
  const std::string fresh = format_captured_at(clock.wall_ms());
  client.tick();
  StateClient restarted(ctx, {standin.base_url(), kAnonKey, again, "device-e2e"});
  EXPECT_TRUE(restarted.backlog().empty());
  const auto uploads = state_uploads();
  ASSERT_EQ(uploads.size(), before + 1);
  EXPECT_EQ(json::parse(uploads.back()["body"].get<std::string>())["captured_at"], fresh);
}

TEST_F(MonitorEndToEnd, NewInterventionIsDeliveredAsEventNotificationAndWindow) {
  standin.admin(HttpMethod::Post, "/admin/interventions", {{"email", kDemo}, {"message_text", "Già vista"}});
  InterventionPoller poller(ctx, standin.base_url(), kAnonKey);
  EXPECT_EQ(poller.poll_once(), kPollPeriodMs);
  EXPECT_TRUE(poller.primed());
  EXPECT_EQ(runtime.pending(), 0u);

  const json added = standin.admin(HttpMethod::Post, "/admin/interventions",
                                   {{"email", kDemo}, {"message_text", "Alzati e fai due passi"}});
  ASSERT_TRUE(added.is_array() && added.size() == 1u) << added.dump();
  const std::string id = added[0]["id"];
  EXPECT_EQ(poller.poll_once(), kPollPeriodMs);
  ASSERT_EQ(runtime.pending(), 1u);

  record_activity(0, 60'000, false);  // a tick saw the user pause for a minute
  runtime.run_all();
  ASSERT_TRUE(notifications.wait_for(1, std::chrono::seconds(60)));
  const auto shown = notifications.shown();
  EXPECT_EQ(shown[0].app_name, "Pemo");
  EXPECT_EQ(shown[0].summary, "Pemo");
  EXPECT_EQ(shown[0].body, "Alzati e fai due passi");
  ASSERT_EQ(desktop.events().size(), 1u);
  EXPECT_EQ(desktop.events()[0].first, "intervention");
  EXPECT_EQ(desktop.events()[0].second, (json{{"id", id}, {"message_text", "Alzati e fai due passi"}}));
  // Brought to the front with no token: a timer, not the user, asked.
  EXPECT_EQ(desktop.calls(), (std::vector<std::string>{"present"}));
  EXPECT_EQ(desktop.presented_tokens(), (std::vector<std::string>{""}));
  EXPECT_TRUE(lines().empty()) << diag.str();

  // Delivered once: the next poll finds nothing new.
  poller.poll_once();
  EXPECT_EQ(runtime.pending(), 0u);
}

}  // namespace
}  // namespace pemo::testing
