// The backend commands end to end: through libcurl, against the local
// stand-in backend on loopback.
#include <gtest/gtest.h>

#include <filesystem>

#include "backend/wiring.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/http/curl_http_client.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "state/config.hpp"
#include "state/session.hpp"
#include "support/files.hpp"
#include "support/standin_process.hpp"

namespace pemo::testing {
namespace {

using nlohmann::json;

class BackendEndToEnd : public ::testing::Test {
 protected:
  // The cached session and the persisted error live outside the fixture, reached through free
  // functions. They are reset here, and the cache again in TearDown, so no test sees another's
  // session.
  void SetUp() override {
    clear_cached_session();
    record_persist_error(std::nullopt);
    // Pointing XDG_CONFIG_HOME at the temporary folder makes config_path resolve inside it; the
    // erasure test reads the file back from there.
    env.set("XDG_CONFIG_HOME", home.path().string());
    state.replace_config(AppConfig{standin.base_url() + "/", "anon-key", true, "adult"});
  }
  void TearDown() override { clear_cached_session(); }

  void log_in(const std::string& email = "demo@pemo.local", const std::string& password = "pemo-demo") {
    const std::string token = standin.login(email, password).value("access_token", "");
    ASSERT_FALSE(token.empty());
    ASSERT_TRUE(store_session(store, {token, "unused"}));
  }

  Result<json> run(const std::string& command, const json& args = json::object()) {
    return run_backend_command(command, args, deps);
  }

  Standin standin;
  TempFolder home;
  FakeEnvironment env;
  MemoryCredentialStore store;
  AppState state{0};
  // The program's own limits: far above what any answer takes here.
  CurlHttpClientFactory http{CurlLimits{}};
  // deps is built from the members declared above it. Members are initialised in declaration
  // order, so they must stay before it.
  BackendDeps deps = make_backend_deps(state, env, store, http);
};

// One command of each kind. Each reply is checked only for its shape, not its values, and
// SCOPED_TRACE names the command that failed.
TEST_F(BackendEndToEnd, OneCommandOfEachKindSucceeds) {
  log_in();
  struct Case {
    std::string command;
    json args;
    std::function<bool(const json&)> reply_ok;
  };
  const auto is_null = [](const json& j) { return j.is_null(); };
  const std::vector<Case> cases = {
      {"get_wellbeing", {{"trendCount", 1}}, [](const json& j) { return j.is_array(); }},
      {"get_learning_state", {}, [](const json& j) { return j.is_object(); }},
      {"set_dnd_meetings", {{"on", false}}, is_null},
      {"create_channel_link_code",
       {},
       [](const json& j) { return j.is_string() && !j.get<std::string>().empty(); }},
      {"submit_feedback",
       {{"capturedAt", "2025-03-01T18:00:00Z"},
        {"kind", "end_of_day"},
        {"perceivedLoad", 2},
        {"labelWeight", 0.5}},
       [](const json& j) { return !j.is_discarded(); }},
      {"sync_prompt_stats", {{"rows", {{{"iso_week", "2025-W07"}, {"shown", 5}, {"answered", 3}}}}}, is_null},
      {"get_day_review",
       {{"date", "2025-03-01"}, {"tzOffset", -300}},
       [](const json& j) { return j.is_object(); }},
      {"save_calendar_feed",
       {{"feedUrl", "https://calendar.example/feed.ics"}},
       [](const json& j) { return !j.is_discarded(); }},
      {"get_calendar_status", {}, [](const json& j) { return j.is_object(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto reply = run(c.command, c.args);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_TRUE(c.reply_ok(*reply)) << reply->dump();
  }
}

TEST_F(BackendEndToEnd, LogoutEndsTheSessionHereAndThere) {
  log_in();
  const std::string token = current_access_token(store).value();
  const auto reply = run("clear_session");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(nullptr));
  EXPECT_FALSE(cached_session());
  EXPECT_FALSE(store.get("pemo", "session"));
  EXPECT_EQ(run("get_learning_state").error(), "Nessuna sessione attiva");
  // The backend no longer honours the old token either.
  ASSERT_TRUE(store_session(store, {token, "unused"}));
  EXPECT_EQ(run("get_learning_state").error(), "GET /learning-state: 401 Unauthorized");
}

TEST_F(BackendEndToEnd, ErasureWithdrawsConsentAndForgetsTheSession) {
  standin.call(HttpMethod::Post, "/admin/users", {{"email", "erase@pemo.local"}, {"password", "pw-erase"}},
               true);
  log_in("erase@pemo.local", "pw-erase");
  const AppConfig before = state.copy_config();
  const auto reply = run("erase_my_data");
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(*reply, json(nullptr));
  const AppConfig after{before.supabase_url, before.supabase_anon_key, false, std::nullopt};
  EXPECT_EQ(state.copy_config(), after);
  // The file on disk must match the text config_file_text produces for the new config, byte for
  // byte.
  EXPECT_EQ(read_bytes(config_path(env).value()), config_file_text(after));
  EXPECT_FALSE(store.get("pemo", "session"));
  EXPECT_FALSE(cached_session());
}

TEST_F(BackendEndToEnd, AnUnknownTokenIsRefusedWith401) {
  ASSERT_TRUE(store_session(store, {"not-a-token", "unused"}));
  const auto reply = run("get_day_report", {{"date", "2025-03-01"}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "GET /day-report: 401 Unauthorized");
}

TEST_F(BackendEndToEnd, AHungRequestEndsAtTheStallLimit) {
  log_in();
  standin.call(HttpMethod::Post, "/admin/program",
               {{"method", "POST"}, {"path", "/rest/v1/rpc/get_own_device_states"}, {"hang", true}}, true);
  const auto reply = run("get_device_states");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "error sending request for url (" + standin.base_url() + "/rest/v1/rpc/get_own_device_states)");
  // The next call is answered again.
  EXPECT_TRUE(run("get_device_states"));
}

TEST_F(BackendEndToEnd, AProgrammedStatusReadsWithTheFixedPhrase) {
  log_in();
  standin.call(
      HttpMethod::Post, "/admin/program",
      {{"method", "POST"}, {"path", "/rest/v1/prompt_stats_weekly"}, {"status", 409}, {"body", {{"x", 1}}}},
      true);
  const auto reply = run("sync_prompt_stats", {{"rows", json::array()}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "POST prompt_stats_weekly: 409 Conflict");
}

}  // namespace
}  // namespace pemo::testing
