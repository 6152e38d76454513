// The sixteen local commands, driven through the dispatcher with the page's
// own argument JSON.
#include "shell/local_commands.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <sstream>
#include <thread>

#include "build_settings.hpp"
#include "manifest/manifest.hpp"
#include "monitor/activity_snapshot.hpp"
#include "monitor/context_flag.hpp"
#include "monitor/sampler.hpp"
#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/core/doubles/manual_queue.hpp"
#include "platform/core/doubles/manual_runtime.hpp"
#include "platform/core/serial_queue.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/credentials/latched_credential_store.hpp"
#include "platform/desktop/doubles/fake_tray.hpp"
#include "platform/desktop/doubles/memory_autostart.hpp"
#include "platform/desktop/doubles/recording_desktop.hpp"
#include "platform/desktop/doubles/recording_url_opener.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "shell/dispatcher.hpp"
#include "shell/tray.hpp"
#include "state/config.hpp"
#include "state/session.hpp"
#include "support/access_tokens.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::b64url;

// The starting URL and key; rejection tests compare against them to show nothing changed.
constexpr const char* kUrl = "https://proj.example.co";
constexpr const char* kKey = "anon-key";

// Members go in the order URL, key, consent, band. An absent band is reported as null by
// get_config.
AppConfig cfg(std::string url, std::string key, bool consent, std::optional<std::string> band = {}) {
  return AppConfig{std::move(url), std::move(key), consent, std::move(band)};
}

// What the page gets back: a value or an error text.
struct Answer {
  std::optional<json> value;
  std::optional<std::string> error;
};

class LocalCommands : public ::testing::Test {
 protected:
  // Points HOME and XDG_CONFIG_HOME into the temporary folder, so config_file() below lands inside
  // it.
  LocalCommands() {
    env.set("HOME", (tmp.path() / "home").string());
    env.set("XDG_CONFIG_HOME", (tmp.path() / "xdg").string());
    // build_tray must succeed here, because set_tray_status tests read menu rows 0 and 1 that it
    // creates.
    EXPECT_TRUE(build_tray(tray, tray_icon_pictures(), tray_status, [](const std::string&) {}).ok());
    // Every test starts with URL and key set and consent not given, so consent-gated commands fail
    // until a test changes this.
    state.replace_config(cfg(kUrl, kKey, false));
    // Process-wide values start each test empty.
    clear_cached_session();
    record_persist_error(std::nullopt);
    set_context_adjusted(false);
  }

  // Dispatches one request, checks that it was queued rather than answered inline, then drains the
  // local queue and checks that an answer arrived. Running the queue before the first check would
  // hide a command that answered on the calling thread.
  Answer call(const std::string& name, json args = json::object()) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(dispatcher.invoke_dispatch(CommandRequest{name, std::move(args), "main", true, reply}));
    EXPECT_FALSE(reply->answered()) << name << " ran on the main thread";
    local_queue.run_all();
    EXPECT_TRUE(reply->answered()) << name;
    // Keeps the raw reply text so tests can check member order and number formatting, which json
    // equality ignores.
    last_text = reply->text();
    return Answer{reply->value(), reply->error()};
  }
  // The text the page received for the last call that succeeded.
  std::optional<std::string> last_text;
  // The reply of a call that must succeed.
  json ok(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.error) << name << ": " << a.error.value_or("");
    // A missing value becomes the text "<no value>", so the expected value then fails visibly.
    return a.value.value_or(json("<no value>"));
  }
  // Expects an error and no value. It returns "<no error>" when no error came, so a comparison
  // against a message fails.
  std::string failure(const std::string& name, json args = json::object()) {
    auto a = call(name, std::move(args));
    EXPECT_FALSE(a.value) << name << " answered " << a.value.value_or(json()).dump();
    return a.error.value_or("<no error>");
  }

  // Derived from the XDG_CONFIG_HOME set in the constructor.
  std::filesystem::path config_file() const { return tmp.path() / "xdg" / "com.belnox.pemo" / "config.json"; }
  // Returns nullopt when no file was written, letting tests tell "nothing saved" apart from a
  // saved config. A file that fails to parse fails the test and also gives nullopt.
  std::optional<AppConfig> file_config() const {
    if (!std::filesystem::exists(config_file())) return std::nullopt;
    auto parsed = parse_app_config(testing::read_bytes(config_file()));
    EXPECT_TRUE(parsed.ok());
    return parsed ? std::optional(*parsed) : std::nullopt;
  }
  // Makes every write of "config.json" fail: its folder is a file.
  void break_config_folder() { testing::write_bytes(tmp.path() / "xdg" / "com.belnox.pemo", "x"); }

  // Members are built top to bottom, so tmp, env and clock exist before runtime, state, ctx and
  // dispatcher take them.
  testing::TempFolder tmp;
  testing::FakeEnvironment env;
  testing::FakeClock clock;
  testing::ManualRuntime runtime{clock};
  AppState state{clock.monotonic_ms()};
  testing::FakeTray tray;
  TrayStatus tray_status;
  testing::MemoryCredentialStore store;
  testing::RecordingUrlOpener opener;
  testing::MemoryAutostart autostart;
  testing::ScriptedActivitySource activity;
  // Counts calls of the monitoring-start callback given to ctx, showing whether a command started
  // monitoring.
  int monitoring_starts = 0;
  // Collects the diagnostic lines commands write; save_session's keychain failure is checked
  // against it.
  std::ostringstream diagnostics;
  LocalContext ctx{
      state,    tray_status, env,        store, opener, autostart, [this] { ++monitoring_starts; },
      activity, clock,       diagnostics};
  // Local commands are posted here and run only when a test calls run_all. That is how call()
  // shows they never run on the calling thread.
  testing::ManualQueue local_queue;
  // Local names go to run_local_command with the shared ctx, and any other name gets
  // command_unavailable, whose text the all-commands test checks is absent.
  Dispatcher dispatcher{runtime, local_queue,
                        [this](std::string_view n, const json& a) { return run_local_command(n, a, ctx); },
                        [](std::string_view n, const json&) { return command_unavailable(n); }};
};

// The second case, with an empty URL and a key of one space, shows the config is reported as
// stored, without trimming. An unknown argument member is ignored.
TEST_F(LocalCommands, GetConfigRepliesWithTheMemory) {
  struct Case {
    AppConfig config;
    json reply;
  } cases[] = {
      {cfg(kUrl, kKey, false),
       {{"supabase_url", kUrl},
        {"supabase_anon_key", kKey},
        {"consent_given", false},
        {"age_band", nullptr}}},
      {cfg("", " ", true, "14_17"),
       {{"supabase_url", ""}, {"supabase_anon_key", " "}, {"consent_given", true}, {"age_band", "14_17"}}},
  };
  for (const auto& c : cases) {
    state.replace_config(c.config);
    EXPECT_EQ(ok("get_config", {{"ignored", 1}}), c.reply);
  }
  // The page gets the members in the file's order, not sorted.
  EXPECT_EQ(last_text,
            R"({"supabase_url":"","supabase_anon_key":" ","consent_given":true,"age_band":"14_17"})");
}

// Only the argument's URL and key are taken; consent and band keep their in-memory values. The
// result is written to the file, and each successful save starts monitoring once.
TEST_F(LocalCommands, SaveConfigTakesOnlyUrlAndKey) {
  struct Case {
    const char* what;
    AppConfig before;
    json arg;
    AppConfig after;
  } cases[] = {
      {"consent and band in the argument are ignored",
       cfg(kUrl, kKey, false),
       {{"supabase_url", "https://new.example"},
        {"supabase_anon_key", "k2"},
        {"consent_given", true},
        {"age_band", "adult"}},
       cfg("https://new.example", "k2", false)},
      {"withdrawing in the argument keeps consent",
       cfg(kUrl, kKey, true, "14_17"),
       {{"supabase_url", kUrl}, {"supabase_anon_key", "k3"}, {"consent_given", false}, {"age_band", nullptr}},
       cfg(kUrl, "k3", true, "14_17")},
      {"blank URL is written as given",
       cfg(kUrl, kKey, false),
       {{"supabase_url", "  "}, {"supabase_anon_key", " k "}, {"consent_given", false}},
       cfg("  ", " k ", false)},
      {"the page's whole record, tokens included",
       cfg(kUrl, kKey, false),
       {{"supabase_url", "u"},
        {"supabase_anon_key", "k"},
        {"consent_given", false},
        {"age_band", nullptr},
        {"access_token", "1"},
        {"refresh_token", ""}},
       cfg("u", "k", false)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.replace_config(c.before);
    // The fixture lives across the loop, so starts are counted per case: each save must add
    // exactly one.
    const int starts = monitoring_starts;
    EXPECT_EQ(ok("save_config", {{"config", c.arg}}), json(nullptr));
    EXPECT_EQ(state.copy_config(), c.after);
    EXPECT_EQ(file_config(), c.after);
    EXPECT_EQ(monitoring_starts, starts + 1);
  }
}

// Each message names the argument and the command, then the decoding error. After all the
// rejections, memory holds the fixture's config, no file exists and monitoring never started.
TEST_F(LocalCommands, SaveConfigRejectionsChangeNothing) {
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {json::object(),
       "invalid args `config` for command `save_config`: command save_config missing required key config"},
      {{{"config", "x"}},
       "invalid args `config` for command `save_config`: invalid type: string \"x\", expected struct "
       "AppConfig"},
      {{{"config", {{"supabase_url", "u"}, {"consent_given", false}}}},
       "invalid args `config` for command `save_config`: missing field `supabase_anon_key`"},
      {{{"config", {{"supabase_url", "u"}, {"supabase_anon_key", 5}, {"consent_given", false}}}},
       "invalid args `config` for command `save_config`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure("save_config", c.args), c.error);
  }
  EXPECT_EQ(state.copy_config(), cfg(kUrl, kKey, false));
  EXPECT_FALSE(file_config().has_value());
  EXPECT_EQ(monitoring_starts, 0);
}

// With the config folder replaced by a file, the write fails and the error text carries the path.
// The in-memory config is not replaced and monitoring does not start.
TEST_F(LocalCommands, SaveConfigWriteFailureKeepsTheMemory) {
  break_config_folder();
  const auto error =
      failure("save_config",
              {{"config",
                {{"supabase_url", "https://other"}, {"supabase_anon_key", "k"}, {"consent_given", false}}}});
  EXPECT_NE(error.find("com.belnox.pemo"), std::string::npos) << error;
  EXPECT_EQ(state.copy_config(), cfg(kUrl, kKey, false));
  EXPECT_EQ(monitoring_starts, 0);
}

// Only "adult" and "14_17" replace the band. Any other value, including a case or blank
// difference, absence or null, keeps the earlier band without an error. Consent becomes true and
// the file is written in every case.
TEST_F(LocalCommands, GiveConsentAcceptsOnlyTheTwoBands) {
  struct Case {
    const char* what;
    std::optional<std::string> band_before;
    json args;
    std::optional<std::string> band_after;
  } cases[] = {
      {"adult", std::nullopt, {{"ageBand", "adult"}}, "adult"},
      {"14_17", std::nullopt, {{"ageBand", "14_17"}}, "14_17"},
      {"replaces an earlier band", "14_17", {{"ageBand", "adult"}}, "adult"},
      {"unknown band, first consent", std::nullopt, {{"ageBand", "minor"}}, std::nullopt},
      {"capital letter", "14_17", {{"ageBand", "Adult"}}, "14_17"},
      {"surrounding blank", std::nullopt, {{"ageBand", " adult"}}, std::nullopt},
      {"absent", "adult", json::object(), "adult"},
      {"null", "14_17", {{"ageBand", nullptr}}, "14_17"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state.replace_config(cfg(kUrl, kKey, false, c.band_before));
    const int starts = monitoring_starts;
    EXPECT_EQ(ok("give_consent", c.args), json(nullptr));
    EXPECT_EQ(state.copy_config(), cfg(kUrl, kKey, true, c.band_after));
    EXPECT_EQ(file_config(), cfg(kUrl, kKey, true, c.band_after));
    EXPECT_EQ(monitoring_starts, starts + 1);
  }
}

// apply_config_defaults fills the empty URL and key from the build settings, and give_consent
// writes those filled values to the file.
TEST_F(LocalCommands, GiveConsentWritesTheDefaultsHeldInMemory) {
  state.replace_config(apply_config_defaults(cfg("", "", false)));
  EXPECT_EQ(ok("give_consent", {{"ageBand", "adult"}}), json(nullptr));
  EXPECT_EQ(file_config(), cfg(build::kBackendUrl, build::kBackendAnonKey, true, "adult"));
}

// A blank-only URL or key fails with the missing-configuration message, and a wrong band type
// fails with a decoding error. A write failure's text is not fixed, so only its presence is
// checked. Memory, file and start count stay unchanged in every case.
TEST_F(LocalCommands, GiveConsentFailuresChangeNothing) {
  struct Case {
    const char* what;
    AppConfig before;
    json args;
    bool broken_folder;
    std::string error;  // empty: only checked to be non-empty
  } cases[] = {
      {"key of spaces only",
       cfg(kUrl, "   ", false),
       {{"ageBand", "adult"}},
       false,
       "Configurazione mancante o incompleta"},
      {"URL of Unicode blanks", cfg("\xE3\x80\x80\t", kKey, false), json::object(), false,
       "Configurazione mancante o incompleta"},
      {"empty URL", cfg("", kKey, false), json::object(), false, "Configurazione mancante o incompleta"},
      {"band of the wrong type",
       cfg(kUrl, kKey, false),
       {{"ageBand", 14}},
       false,
       "invalid args `ageBand` for command `give_consent`: invalid type: integer `14`, expected a string"},
      {"write failure", cfg(kUrl, kKey, false, "14_17"), {{"ageBand", "adult"}}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Once broken, the folder stays a file. The write-failure case is last, so the earlier cases
    // see a working folder.
    if (c.broken_folder) break_config_folder();
    state.replace_config(c.before);
    const auto error = failure("give_consent", c.args);
    if (c.error.empty()) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(state.copy_config(), c.before);
    // is_regular_file is used because in the write-failure case the config folder path is itself a
    // file, and the check must still hold there.
    EXPECT_FALSE(std::filesystem::is_regular_file(config_file()));
    EXPECT_EQ(monitoring_starts, 0);
  }
}

// Any cached pair, even a blank one and even with the store unavailable, makes has_session true.
// Otherwise the store must hold parseable JSON with a non-blank access token. The last check shows
// this read never fills the cache.
TEST_F(LocalCommands, HasSessionReadsTheCacheThenTheStoreWithoutFillingTheCache) {
  const std::string stored = session_json({"acc", "ref"});
  struct Case {
    const char* what;
    std::optional<SessionTokens> cached;
    std::optional<std::string> in_store;
    bool store_unavailable;
    bool expected;
  } cases[] = {
      {"nothing anywhere", std::nullopt, std::nullopt, false, false},
      {"stored session", std::nullopt, stored, false, true},
      {"stored blank access token", std::nullopt, session_json({" ", "ref"}), false, false},
      {"stored text that is not JSON", std::nullopt, "{oops", false, false},
      {"store unavailable", std::nullopt, stored, true, false},
      {"cached blank pair, store unavailable", SessionTokens{"", ""}, std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clear_cached_session();
    if (c.cached) cache_session(*c.cached);
    // Resets the store for each case: availability is turned on and the session entry removed
    // first. The stored text is then put before unavailability is applied, so the put is not
    // refused.
    store.set_unavailable(std::nullopt);
    (void)store.remove("pemo", "session");
    if (c.in_store) store.put("pemo", "session", *c.in_store);
    if (c.store_unavailable) store.set_unavailable("no bus");
    EXPECT_EQ(ok("has_session"), json(c.expected));
    EXPECT_EQ(cached_session(), c.cached);
  }
}

// The extra "other" member is ignored and an empty refresh token is accepted. Success leaves no
// persist error and no diagnostic line.
TEST_F(LocalCommands, SaveSessionCachesStoresAndStartsMonitoring) {
  EXPECT_EQ(ok("save_session", {{"accessToken", "a.b.c"}, {"refreshToken", ""}, {"other", 1}}),
            json(nullptr));
  EXPECT_EQ(cached_session(), (SessionTokens{"a.b.c", ""}));
  EXPECT_EQ(store.get("pemo", "session"), session_json({"a.b.c", ""}));
  EXPECT_EQ(ok("session_persist_error"), json(nullptr));
  EXPECT_EQ(monitoring_starts, 1);
  EXPECT_EQ(diagnostics.str(), "");
}

// A failed keychain write does not fail the command. The reply is still null, the text is logged
// and kept for session_persist_error, and monitoring starts. A later successful save clears the
// kept error.
TEST_F(LocalCommands, SaveSessionStoreFailureIsKeptForTheErrorQuery) {
  store.fail_writes("Locked");
  EXPECT_EQ(ok("save_session", {{"accessToken", "h.e30"}, {"refreshToken", "r"}}), json(nullptr));
  const std::string text = "scrittura token nel keychain fallita: Locked";
  EXPECT_EQ(diagnostics.str(), "pemo: persistenza sessione nel keychain fallita: " + text + "\n");
  EXPECT_EQ(ok("session_persist_error"), json(text));
  EXPECT_EQ(monitoring_starts, 1);
  // The cache answers has_session; the e-mail comes from the store only.
  EXPECT_EQ(ok("has_session"), json(true));
  EXPECT_EQ(ok("get_session_email"), json(nullptr));
  store.fail_writes(std::nullopt);
  EXPECT_EQ(ok("save_session", {{"accessToken", "a"}, {"refreshToken", "r"}}), json(nullptr));
  EXPECT_EQ(ok("session_persist_error"), json(nullptr));
}

TEST_F(LocalCommands, SaveSessionArgumentErrorsCacheAndStoreNothing) {
  struct Case {
    json args;
    std::string error;
  } cases[] = {
      {{{"accessToken", "a"}},
       "invalid args `refreshToken` for command `save_session`: command save_session missing required key "
       "refreshToken"},
      {{{"refreshToken", "r"}},
       "invalid args `accessToken` for command `save_session`: command save_session missing required key "
       "accessToken"},
      {{{"accessToken", 1}, {"refreshToken", "r"}},
       "invalid args `accessToken` for command `save_session`: invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(failure("save_session", c.args), c.error);
  EXPECT_FALSE(cached_session().has_value());
  EXPECT_FALSE(store.get("pemo", "session").has_value());
  EXPECT_EQ(monitoring_starts, 0);
}

// A stored id comes back as is. A blank one is replaced by a new 36-character id, which is stored
// and returned on later calls. An unavailable store fails with its reason.
TEST_F(LocalCommands, GetDeviceIdKeepsOrCreatesTheStoredId) {
  store.put("pemo", "device_id", "kept-id");
  EXPECT_EQ(ok("get_device_id"), json("kept-id"));

  store.put("pemo", "device_id", " ");
  const json created = ok("get_device_id");
  ASSERT_TRUE(created.is_string());
  EXPECT_EQ(created.get<std::string>().size(), 36u);
  EXPECT_EQ(store.get("pemo", "device_id"), created.get<std::string>());
  EXPECT_EQ(ok("get_device_id"), created);

  store.set_unavailable("no bus");
  EXPECT_EQ(failure("get_device_id"), "keychain non disponibile: no bus");
}

// A keyring left locked whose unlock is refused: the id is not taken for an
// absent one and no new id is made; once unlocked, the stored id comes back.
TEST_F(LocalCommands, GetDeviceIdOnALockedKeyringFailsAndMakesNoId) {
  store.put("pemo", "device_id", "kept-id");
  store.lock("portachiavi bloccato: sblocco non concesso");
  EXPECT_EQ(failure("get_device_id"),
            "lettura device_id dal keychain fallita: portachiavi bloccato: sblocco non concesso");
  // No write happened, so the refused read was not taken for a missing id.
  EXPECT_EQ(store.writes(), 0);
  store.lock(std::nullopt);
  EXPECT_EQ(ok("get_device_id"), json("kept-id"));
  EXPECT_EQ(store.writes(), 0);
}

// Row 0 is "Stato: " followed by the band unchanged, and row 1 is the updated text. A rejected
// call leaves both rows as the previous success set them, so the error cases expect the third
// case's rows; the case order matters.
TEST_F(LocalCommands, SetTrayStatusWritesBothRows) {
  struct Case {
    json args;
    std::string band_row, updated_row, error;
  } cases[] = {
      {{{"band", "Sereno"}, {"updated", "Aggiornato adesso"}}, "Stato: Sereno", "Aggiornato adesso", ""},
      {{{"band", ""}, {"updated", ""}}, "Stato: ", "", ""},
      {{{"band", " A rischio "}, {"updated", "x"}}, "Stato:  A rischio ", "x", ""},
      {{{"band", "Sereno"}},
       "Stato:  A rischio ",
       "x",
       "invalid args `updated` for command `set_tray_status`: command set_tray_status missing required key "
       "updated"},
      {{{"band", 3}, {"updated", "y"}},
       "Stato:  A rischio ",
       "x",
       "invalid args `band` for command `set_tray_status`: invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(ok("set_tray_status", c.args), json(nullptr));
    } else {
      EXPECT_EQ(failure("set_tray_status", c.args), c.error);
    }
    EXPECT_EQ(tray.menu()[0].text, c.band_row);
    EXPECT_EQ(tray.menu()[1].text, c.updated_row);
  }
}

// Only a JSON boolean is accepted, not a string or a number. A rejected or incomplete call leaves
// the flag as the previous case set it.
TEST_F(LocalCommands, SetContextAdjustedSetsTheProcessFlag) {
  struct Case {
    json args;
    bool flag_after;
    std::string error;
  } cases[] = {
      {{{"value", true}}, true, ""},
      {{{"value", "false"}},
       true,
       "invalid args `value` for command `set_context_adjusted`: invalid type: string \"false\", expected a "
       "boolean"},
      {json::object(), true,
       "invalid args `value` for command `set_context_adjusted`: command set_context_adjusted missing "
       "required "
       "key value"},
      {{{"value", false}}, false, ""},
      {{{"value", 1}},
       false,
       "invalid args `value` for command `set_context_adjusted`: invalid type: integer `1`, expected a "
       "boolean"},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) {
      EXPECT_EQ(ok("set_context_adjusted", c.args), json(nullptr));
    } else {
      EXPECT_EQ(failure("set_context_adjusted", c.args), c.error);
    }
    EXPECT_EQ(context_adjusted(), c.flag_after);
  }
}

// Without consent the command fails before sampling: the fingerprint hash stays 0 and the shared
// activity snapshot is unchanged.
TEST_F(LocalCommands, GetCurrentIndicesNeedsConsentAndRunsNoTickWithout) {
  activity.window = ForegroundWindow{"/usr/bin/editor", "0x1", 0, 0, 800, 600, "doc", "Editor", 7};
  const auto before = read_activity_snapshot();
  EXPECT_EQ(failure("get_current_indices"), "Consenso non ancora dato");
  EXPECT_EQ(state.sampler.fingerprint.hash, 0u);
  EXPECT_EQ(read_activity_snapshot(), before);
}

// The command ticks the sampler held in state, which the state client shares. A tick by that
// client between two calls therefore adds no second switch, and dwell keeps growing from the first
// sight of the window.
TEST_F(LocalCommands, GetCurrentIndicesRunsOneSharedSamplerTick) {
  state.replace_config(cfg(kUrl, kKey, true));
  activity.window = ForegroundWindow{"/usr/bin/editor", "0x1", 0, 0, 800, 600, "doc", "Editor", 7};
  const auto before = read_activity_snapshot();

  // First sight of the window: one switch, no dwell yet.
  json reply = ok("get_current_indices");
  EXPECT_EQ(reply["focus_index"], 0.0);
  EXPECT_EQ(reply["away"], false);
  EXPECT_EQ(read_activity_snapshot().switch_count, before.switch_count + 1);

  // Two minutes later the state client ticks on the same state and sees no
  // new change; the command's next tick sees the same dwell.
  clock.advance(120'000);
  {
    // The sampler is shared, so ticking it here takes the same lock the command uses.
    std::lock_guard lock(state.sampler_mu);
    (void)sample_tick(state.sampler, SamplerContext{activity, clock, env});
  }
  reply = ok("get_current_indices");
  EXPECT_EQ(read_activity_snapshot().switch_count, before.switch_count + 1);
  EXPECT_EQ(read_activity_snapshot().dwell_ms, 120'000u);
  EXPECT_EQ(state.sampler.switch_times.size(), 1u);
  EXPECT_EQ(reply.size(), 5u);
  // With 120000 ms of dwell and one switch recorded, the expected focus is 120/121 and the
  // expected stress is about 1/121. The reply has exactly five members.
  EXPECT_DOUBLE_EQ(reply["focus_index"].get<double>(), 120.0 / 121.0);
  EXPECT_NEAR(reply["stress_index"].get<double>(), 1.0 / 121.0, 1e-12);
  EXPECT_EQ(reply["exec_paralysis_index"], 0.0);
  EXPECT_EQ(reply["dopamine_foraging_index"], 0.0);
  EXPECT_EQ(reply["away"], false);
  // Checks the text as well as the value: focus_index comes first, and whole zeros are written as
  // 0.0.
  EXPECT_EQ(last_text->substr(0, last_text->find(':')), R"({"focus_index")");
  EXPECT_TRUE(
      last_text->ends_with(R"(,"exec_paralysis_index":0.0,"dopamine_foraging_index":0.0,"away":false})"))
      << *last_text;

  // Away: idle 15 minutes.
  activity.set_idle(900'000);
  EXPECT_EQ(ok("get_current_indices")["away"], true);
  // The command never writes the tooltip.
  EXPECT_EQ(tray.tooltip(), "Pemo \u2014 monitoraggio non attivo");
}

// Enable and disable reply null, and the query replies with the current state. A failure from the
// autostart facility reaches the page as the reply text for all three commands.
TEST_F(LocalCommands, AutostartCommandsAnswerWithTheFacility) {
  EXPECT_EQ(ok("autostart_is_enabled"), json(false));
  EXPECT_EQ(ok("autostart_enable"), json(nullptr));
  EXPECT_EQ(ok("autostart_is_enabled"), json(true));
  EXPECT_EQ(ok("autostart_disable"), json(nullptr));
  EXPECT_EQ(ok("autostart_is_enabled"), json(false));
  autostart.fail("avvio automatico: disco pieno");
  for (const char* name : {"autostart_enable", "autostart_disable", "autostart_is_enabled"}) {
    EXPECT_EQ(failure(name), "avvio automatico: disco pieno") << name;
  }
}

// Reads state.monitoring_started directly; the command starts nothing.
TEST_F(LocalCommands, MonitoringIsActiveReadsTheStartedFlag) {
  EXPECT_EQ(ok("monitoring_is_active"), json(false));
  state.monitoring_started = true;
  EXPECT_EQ(ok("monitoring_is_active"), json(true));
}

// The email comes from the second dot-separated part of the stored access token, decoded as
// unpadded base64url. Padding, standard base64 characters, non-object payloads, a non-text email,
// trailing JSON and invalid UTF-8 all give null rather than an error.
TEST_F(LocalCommands, GetSessionEmailReadsTheStoredAccessToken) {
  const std::string payload = R"({"sub":"u1","email":"anna@esempio.it","x":"\u00e8?>"})";
  const std::string part = b64url(payload);
  // The encoded length is not a multiple of four, which makes the padded case meaningful.
  ASSERT_NE(part.size() % 4, 0u);  // so that padding would be added
  struct Case {
    const char* what;
    std::string access_token;
    json expected;
  } cases[] = {
      {"three parts", "hdr." + part + ".sig", "anna@esempio.it"},
      {"two parts", "hdr." + part, "anna@esempio.it"},
      {"padding appended", "hdr." + part + "==.sig", nullptr},
      {"no dot", part, nullptr},
      {"empty second part", "hdr..sig", nullptr},
      {"standard base64 characters", "hdr." + part + "+/.sig", nullptr},
      {"single trailing character adds nothing", "hdr." + b64url(R"({"email":"a@b.it"})") + "Q.s", "a@b.it"},
      // {"email":"a@b.it"} and a blank; the final "P" leaves set bits over.
      {"leftover bits are not checked", "hdr.eyJlbWFpbCI6ImFAYi5pdCJ9IP.s", "a@b.it"},
      {"array payload", "hdr." + b64url(R"(["email"])") + ".s", nullptr},
      {"text payload", "hdr." + b64url(R"("anna@esempio.it")") + ".s", nullptr},
      {"email not a text", "hdr." + b64url(R"({"email":5})") + ".s", nullptr},
      {"no email", "hdr." + b64url(R"({"sub":"u1"})") + ".s", nullptr},
      {"not one JSON value", "hdr." + b64url(R"({"email":"a"} {})") + ".s", nullptr},
      {"not JSON", "hdr." + b64url("anna") + ".s", nullptr},
      {"non-UTF-8 bytes", "hdr." + b64url("{\"email\":\"\xff\"}") + ".s", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    store.put("pemo", "session", session_json({c.access_token, "r"}));
    EXPECT_EQ(ok("get_session_email"), c.expected);
  }
}

// The cache is never used. With nothing stored the reply is null, and a read failure also gives
// null instead of an error.
TEST_F(LocalCommands, GetSessionEmailIgnoresTheCacheAndStoreFailures) {
  const std::string token = "h." + b64url(R"({"email":"a@b.it"})") + ".s";
  cache_session({token, "r"});
  EXPECT_EQ(ok("get_session_email"), json(nullptr));  // nothing stored
  store.put("pemo", "session", session_json({token, "r"}));
  EXPECT_EQ(ok("get_session_email"), json("a@b.it"));
  store.fail_reads("Denied");
  EXPECT_EQ(ok("get_session_email"), json(nullptr));
}

// Leftover bits are dropped and one trailing character gives no byte. Padding, "+", "/" or a blank
// make the whole decode fail with nullopt.
TEST(Base64UrlUnpadded, DecodesByTheTokenRules) {
  struct Case {
    std::string_view text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"QQ", "A"},
      {"QR", "A"},  // leftover bits dropped
      {"QUI", "AB"},
      {"QUJD", "ABC"},
      {"QUJDR", "ABC"},  // one trailing character: no byte
      {"-_-_", "\xfb\xff\xbf"},
      {"QQ==", std::nullopt},
      {"Q+", std::nullopt},
      {"Q/", std::nullopt},
      {"Q Q", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_base64url_unpadded(c.text), c.bytes) << c.text;
}

// Only URLs that start exactly with one of the two prefixes, slash included, are opened. A case
// change, a leading blank, plain http, a longer host, or a prefix appearing later in the URL is
// rejected with one fixed message.
TEST_F(LocalCommands, OpenGoogleConsentOpensOnlyTheTwoSignInPrefixes) {
  struct Case {
    std::string url;
    bool opened;
  } cases[] = {
      {"https://accounts.google.com/o/oauth2/v2/auth?client_id=x&state=y", true},
      {"https://login.microsoftonline.com/common/oauth2/v2.0/authorize?x=1", true},
      {"https://accounts.google.com/", true},
      {"https://login.microsoftonline.com/", true},
      {"https://accounts.google.com", false},
      {"HTTPS://accounts.google.com/x", false},
      {"https://Accounts.Google.com/x", false},
      {"https://LOGIN.microsoftonline.com/x", false},
      {" https://accounts.google.com/x", false},
      {"http://accounts.google.com/x", false},
      {"https://accounts.google.com.evil.example/x", false},
      {"https://evil.example/?next=https://accounts.google.com/", false},
      {"file:///etc/passwd#https://accounts.google.com/", false},
      {"", false},
  };
  std::vector<std::string> expected_opened;
  for (const auto& c : cases) {
    if (c.opened) {
      EXPECT_EQ(ok("open_google_consent", {{"url", c.url}}), json(nullptr)) << c.url;
      expected_opened.push_back(c.url);
    } else {
      EXPECT_EQ(failure("open_google_consent", {{"url", c.url}}), "URL consenso non valido") << c.url;
    }
  }
  // The full list is compared in order, so a rejected URL reaching the opener would fail here.
  EXPECT_EQ(opener.opened(), expected_opened);
}

// An opener failure is passed through as the reply text. A missing url fails before the opener is
// called, so nothing is recorded.
TEST_F(LocalCommands, OpenGoogleConsentPassesOnOpenerAndArgumentErrors) {
  opener.fail("nessuna applicazione per https");
  EXPECT_EQ(failure("open_google_consent", {{"url", "https://accounts.google.com/x"}}),
            "nessuna applicazione per https");
  EXPECT_EQ(
      failure("open_google_consent"),
      "invalid args `url` for command `open_google_consent`: command open_google_consent missing required "
      "key url");
  EXPECT_TRUE(opener.opened().empty());
}

// Called with empty arguments, each name must get a value or an error from the local handler,
// never the unavailable text. Nothing may be left pending on the runtime.
TEST_F(LocalCommands, EverySixteenIsAnsweredAtOnce) {
  for (const char* name :
       {"get_config", "save_config", "has_session", "save_session", "give_consent", "get_device_id",
        "set_tray_status", "set_context_adjusted", "get_current_indices", "autostart_enable",
        "autostart_disable", "autostart_is_enabled", "monitoring_is_active", "session_persist_error",
        "get_session_email", "open_google_consent"}) {
    const auto a = call(name);
    EXPECT_TRUE(a.value.has_value() || a.error.has_value()) << name;
    EXPECT_EQ(a.error.value_or("").find("comando non disponibile"), std::string::npos) << name;
  }
  EXPECT_EQ(runtime.pending(), 0u);
}

// A credential store that waits like a keyring prompt until the test
// answers it. Called on the thread that made it (the main thread), it fails
// at once instead of hanging the test, and remembers that.
class PromptingStore final : public CredentialStore {
 public:
  // read answers nullopt, write true and remove false, each only after answer(), and only off the
  // main thread.
  Outcome<std::optional<std::string>> read(const std::string&, const std::string&) override {
    return prompt<std::optional<std::string>>(std::nullopt);
  }
  Outcome<bool> write(const std::string&, const std::string&, const std::string&) override {
    return prompt<bool>(true);
  }
  Outcome<bool> remove(const std::string&, const std::string&) override { return prompt<bool>(false); }

  void wait_for_prompt() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return prompts_ > 0; });
  }
  void answer() {
    std::lock_guard lock(mu_);
    answered_ = true;
    cv_.notify_all();
  }
  bool prompted_on_main_thread() const {
    std::lock_guard lock(mu_);
    return on_main_;
  }

 private:
  // On the constructing thread it records the call and fails at once. Elsewhere it counts the
  // prompt, wakes wait_for_prompt, and blocks until answer(). The count is raised before waiting,
  // so the test knows a prompt is open.
  template <typename T>
  Outcome<T> prompt(T value) {
    std::unique_lock lock(mu_);
    if (std::this_thread::get_id() == main_) {
      on_main_ = true;
      return Outcome<T>::failure(Failure::Unavailable, "prompt on the main thread");
    }
    ++prompts_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return answered_; });
    return Outcome<T>::success(std::move(value));
  }

  // Captured when the store is made, on the test's thread.
  const std::thread::id main_ = std::this_thread::get_id();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int prompts_ = 0;
  bool answered_ = false;
  bool on_main_ = false;
};

// With a real worker queue, save_session blocks inside the prompting store, and get_config and
// has_session wait behind it, so no reply exists until answer(). Leaving the block ends the queue
// after the rest has run.
TEST_F(LocalCommands, AKeyringPromptNeverHoldsTheMainThread) {
  PromptingStore prompting;
  LocalContext prompting_ctx{
      state,    tray_status, env,        prompting, opener, autostart, [this] { ++monitoring_starts; },
      activity, clock,       diagnostics};
  std::vector<std::shared_ptr<testing::RecordingReply>> replies;
  {
    ThreadSerialQueue queue;
    Dispatcher real{runtime, queue,
                    [&](std::string_view n, const json& a) { return run_local_command(n, a, prompting_ctx); },
                    [](std::string_view n, const json&) { return command_unavailable(n); }};
    // The request order sets the queue order: save_session goes first, so its prompt holds back
    // the other two.
    for (auto [name, args] : std::vector<std::pair<const char*, json>>{
             {"save_session", {{"accessToken", "a.b.c"}, {"refreshToken", "r"}}},
             {"get_config", json::object()},
             {"has_session", json::object()}}) {
      replies.push_back(std::make_shared<testing::RecordingReply>());
      EXPECT_TRUE(real.invoke_dispatch(CommandRequest{name, args, "main", true, replies.back()}));
    }
    // The main thread got every call back while the prompt is open; the
    // local commands behind the prompt wait for their turn.
    prompting.wait_for_prompt();
    for (const auto& reply : replies) EXPECT_FALSE(reply->answered());
    prompting.answer();
  }  // the queue runs what is left, then ends
  EXPECT_FALSE(prompting.prompted_on_main_thread());
  EXPECT_EQ(replies[0]->value(), json(nullptr));
  EXPECT_EQ(read_persist_error(), std::nullopt);
  EXPECT_EQ((*replies[1]->value())["supabase_url"], kUrl);
  EXPECT_EQ(replies[2]->value(), json(true));  // from the session cache
  EXPECT_EQ(monitoring_starts, 1);
}

// A keyring whose unlock prompt the user dismissed: the first store call
// fails and is remembered; later ones answer with the same text without
// asking the keyring (and the user) again.
TEST_F(LocalCommands, NoSecondPromptAfterTheKeyringWasRefused) {
  // Wraps the memory store. As the checks below show, after the first refusal later reads and
  // writes return the same failure without calling the inner store.
  LatchedCredentialStore latched{store};
  LocalContext latched_ctx{
      state,    tray_status, env,        latched, opener, autostart, [this] { ++monitoring_starts; },
      activity, clock,       diagnostics};
  Dispatcher d{runtime, local_queue,
               [&](std::string_view n, const json& a) { return run_local_command(n, a, latched_ctx); },
               [](std::string_view n, const json&) { return command_unavailable(n); }};
  const auto run = [&](const std::string& name, json args = json::object()) {
    auto reply = std::make_shared<testing::RecordingReply>();
    EXPECT_TRUE(d.invoke_dispatch(CommandRequest{name, std::move(args), "main", true, reply}));
    local_queue.run_all();
    return reply;
  };
  store.put("pemo", "device_id", "kept-id");
  store.lock("portachiavi bloccato: sblocco non concesso");
  EXPECT_EQ(run("get_device_id")->error(),
            "lettura device_id dal keychain fallita: portachiavi bloccato: sblocco non concesso");
  // calls() counts calls reaching the inner store. It is still 1 after the later commands, so none
  // of them reached it.
  EXPECT_EQ(store.calls(), 1);

  store.lock(std::nullopt);  // even unlocked meanwhile: not asked again in this run
  EXPECT_EQ(run("get_device_id")->error(),
            "lettura device_id dal keychain fallita: portachiavi bloccato: sblocco non concesso");
  // With reads refused, has_session answers false and the email query answers null instead of an
  // error. save_session still succeeds and keeps the refused write as the persist error.
  EXPECT_EQ(run("has_session")->value(), json(false));
  EXPECT_EQ(run("get_session_email")->value(), json(nullptr));
  EXPECT_EQ(run("save_session", {{"accessToken", "a"}, {"refreshToken", "r"}})->value(), json(nullptr));
  EXPECT_EQ(read_persist_error(),
            "scrittura token nel keychain fallita: portachiavi bloccato: sblocco non concesso");
  EXPECT_EQ(store.calls(), 1);
  EXPECT_EQ(store.get("pemo", "device_id"), "kept-id");
  EXPECT_EQ(store.writes(), 0);
}

}  // namespace
}  // namespace pemo
