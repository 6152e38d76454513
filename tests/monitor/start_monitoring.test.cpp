/*
 * Tests of start_monitoring, which starts monitoring only when consent is given, the base URL and
 * anon key are not blank and a stored session with a non-blank token can be read from the
 * credential store. When it starts, it sets the started flag and the active tooltip and spawns two
 * tasks, the state client and then the poller, and a second call adds nothing. The tasks use the
 * URL, key, session and device id read at start. StartRig begins with every condition met, so each
 * test changes one piece. When the device id cannot be read or written, a random id is used for
 * the run and the stored one is left as it is.
 */
#include "monitor/start_monitoring.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "monitor/state_client.hpp"
#include "monitor_rig.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::kBase;
using testing::MonitorRig;

// Session every StartRig stores; the "acc" bearer and the cached pair the tests expect later come
// from here, not from anything written after start.
const char* kStored = R"({"access_token":"acc","refresh_token":"ref"})";

// Config, session and device id are all valid here, so a test that breaks one of them shows that
// start_monitoring depends on that one.
struct StartRig : MonitorRig {
  StartRig() {
    state.replace_config(AppConfig{kBase, "anon", true, "adult"});
    store.put("pemo", "session", kStored);
    store.put("pemo", "device_id", "dev-stored");
  }
  // Runs one spawned task until its first sleep.
  void run_until_first_sleep() {
    // Passing the number of sleeps already recorded makes the next sleep throw Stop, so run_next
    // gives control back after exactly one pass of the task it runs.
    clock.stop_after_sleeps(clock.sleeps().size());
    EXPECT_THROW(runtime.run_next(), FakeClock::Stop);
  }
  // The device id of the state client's first upload, which is accepted.
  std::string first_uploaded_device_id() {
    // The response must be queued before the task runs, because the fake HTTP answers requests in
    // the order their responses were queued.
    http.respond(201);
    run_until_first_sleep();
    // Request 0 is the state client's upload only because it was spawned first and run_next takes
    // tasks in that order.
    return json::parse(*http.requests()[0].body)["device_id"];
  }
};

// Each case breaks one condition on a fresh rig, and every case must leave no task, the inactive
// tooltip and only the expected log lines.
TEST(StartMonitoring, DoesNothingUnlessEveryConditionHolds) {
  struct Case {
    const char* name;
    std::function<void(StartRig&)> set;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"no consent",
       [](StartRig& r) {
         r.state.replace_config(AppConfig{kBase, "anon", false, {}});
       },
       {}},
      {"blank url",
       [](StartRig& r) {
         // Tab and no-break space both count as blank, so the check trims Unicode whitespace and
         // not only ASCII spaces.
         r.state.replace_config(AppConfig{" \t\u00a0", "anon", true, {}});
       },
       {}},
      {"blank key",
       [](StartRig& r) {
         // An em space followed by a space is also blank, so a key made only of Unicode spaces
         // stops the start.
         r.state.replace_config(AppConfig{kBase, "\u2003 ", true, {}});
       },
       {}},
      {"no stored session", [](StartRig& r) { (void)r.store.remove("pemo", "session"); }, {}},
      {"blank stored token",
       [](StartRig& r) { r.store.put("pemo", "session", R"({"access_token":" ","refresh_token":"x"})"); },
       {}},
      {"store unavailable",
       [](StartRig& r) { r.store.set_unavailable("bus chiuso"); },
       {"pemo: keychain non disponibile: bus chiuso"}},
  };
  // Of all the cases, only an unavailable store writes a line; a missing or blank session stops
  // the start silently.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    c.set(rig);
    start_monitoring(rig.ctx);
    EXPECT_FALSE(rig.state.monitoring_started.load());
    EXPECT_EQ(rig.runtime.pending(), 0u);
    EXPECT_EQ(rig.tray.tooltip(), kTooltipInactive);
    EXPECT_EQ(rig.lines(), c.lines);
  }
}

// The started flag guards the spawn, so the second call below finds it set and leaves the task
// count at 2, with no log line.
TEST(StartMonitoring, StartsOnceWithTwoTasks) {
  StartRig rig;
  start_monitoring(rig.ctx);
  EXPECT_TRUE(rig.state.monitoring_started.load());
  EXPECT_EQ(rig.tray.tooltip(), kTooltipActive);
  EXPECT_EQ(rig.runtime.pending(), 2u);
  start_monitoring(rig.ctx);
  EXPECT_EQ(rig.runtime.pending(), 2u);
  EXPECT_TRUE(rig.lines().empty());
}

// The config and session are changed after start, so every request below must still carry the
// values read at start.
TEST(StartMonitoring, TasksKeepTheSettingsOfTheStart) {
  StartRig rig;
  start_monitoring(rig.ctx);
  // Consent is the one setting read again, before every upload
  // (StateClientErasure tests).
  rig.state.replace_config(AppConfig{"https://other.example", "other", true, {}});
  rig.store.put("pemo", "session", R"({"access_token":"later","refresh_token":"r"})");

  // Responses are consumed in order: the 201 goes to the state client's upload and the "[]" goes
  // to the poller's first poll.
  rig.http.respond(201);
  rig.run_until_first_sleep();  // the state client: its first tick is immediate
  EXPECT_EQ(cached_session(), (SessionTokens{"acc", "ref"}));
  rig.http.respond(200, "[]");
  rig.run_until_first_sleep();  // the poller: its first poll is immediate

  const auto reqs = rig.http.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].url, kBase + "/functions/v1/state");
  EXPECT_EQ(reqs[0].headers[0].value, "Bearer acc");
  EXPECT_EQ(reqs[0].headers[1].value, "anon");
  EXPECT_EQ(json::parse(*reqs[0].body)["device_id"], "dev-stored");
  EXPECT_EQ(reqs[1].url.rfind(kBase + "/rest/v1/intervention_log?", 0), 0u);
  // With an empty intervention list, the tooltip ends on the indices of zero minutes in every
  // window.
  EXPECT_EQ(rig.tray.tooltip(), tray_indices_text(compute_indices(0, 0, 0, rig.env)));
}

// No device id is stored and writes fail, so start logs one line and goes on with a version 4 UUID
// kept only in memory.
TEST(StartMonitoring, DeviceIdStoreFailureGivesAnEphemeralId) {
  StartRig rig;
  (void)rig.store.remove("pemo", "device_id");
  rig.store.fail_writes("sola lettura");
  start_monitoring(rig.ctx);
  EXPECT_EQ(rig.lines(),
            std::vector<std::string>{"pemo: device_id da keychain non disponibile (scrittura "
                                     "device_id nel keychain fallita: sola lettura); uso id effimero"});
  const std::string id = rig.first_uploaded_device_id();
  // The pattern requires version nibble 4 and a variant nibble from 8 to b, so the id must be a
  // random UUID and not an arbitrary string.
  EXPECT_TRUE(
      std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << id;
  EXPECT_FALSE(rig.store.get("pemo", "device_id"));
}

// A keyring left locked at login whose unlock prompt the user dismisses:
// the stored session is not taken for an absent one and nothing is written;
// once unlocked, the same session and device id come back.
TEST(StartMonitoring, ALockedKeyringIsNeverTakenForAnEmptyOne) {
  StartRig rig;
  // A locked store makes reads fail, which is different from a read that finds nothing; start must
  // stop and log instead of treating the session as absent.
  rig.store.lock("portachiavi bloccato: sblocco non concesso");
  start_monitoring(rig.ctx);
  EXPECT_FALSE(rig.state.monitoring_started.load());
  EXPECT_EQ(rig.runtime.pending(), 0u);
  EXPECT_EQ(rig.lines(), std::vector<std::string>{"pemo: lettura token dal keychain fallita: portachiavi "
                                                  "bloccato: sblocco non concesso"});
  // Zero writes means no new device id or session was written over the values the locked store
  // still holds.
  EXPECT_EQ(rig.store.writes(), 0);

  // Unlocking with nullopt lets the same rig start normally, which shows the failed attempt left
  // no state behind.
  rig.store.lock(std::nullopt);
  start_monitoring(rig.ctx);
  EXPECT_TRUE(rig.state.monitoring_started.load());
  EXPECT_EQ(rig.first_uploaded_device_id(), "dev-stored");
  EXPECT_EQ(cached_session(), (SessionTokens{"acc", "ref"}));
  EXPECT_EQ(rig.store.get("pemo", "device_id"), "dev-stored");
  EXPECT_EQ(rig.store.writes(), 0);
}

// The session could be read but the device id stays locked (its prompt
// given up): this run uploads with an id of its own, which is not stored
// over the real one.
TEST(StartMonitoring, ALockedDeviceIdGivesAnEphemeralIdAndKeepsTheStoredOne) {
  StartRig rig;
  // Wraps the rig's store so that only device_id reads fail while the session read still succeeds;
  // writes and removals go to the wrapped store.
  struct DeviceIdLocked final : CredentialStore {
    explicit DeviceIdLocked(CredentialStore& inner) : inner(inner) {}
    Outcome<std::optional<std::string>> read(const std::string& s, const std::string& a) override {
      if (a == "device_id")
        return Outcome<std::optional<std::string>>::failure(Failure::Read, "sblocco scaduto", true);
      return inner.read(s, a);
    }
    Outcome<bool> write(const std::string& s, const std::string& a, const std::string& t) override {
      return inner.write(s, a, t);
    }
    Outcome<bool> remove(const std::string& s, const std::string& a) override { return inner.remove(s, a); }
    CredentialStore& inner;
  } store{rig.store};
  // Same context as the rig's except for the store, so the session still comes from rig.store.
  MonitorContext locked{rig.state, rig.tray,    rig.desktop,  rig.notifier, store,
                        rig.http,  rig.runtime, rig.activity, rig.env,      rig.diag};
  start_monitoring(locked);
  EXPECT_EQ(rig.lines(),
            std::vector<std::string>{"pemo: device_id da keychain non disponibile (lettura device_id dal "
                                     "keychain fallita: sblocco scaduto); uso id effimero"});
  const std::string id = rig.first_uploaded_device_id();
  // The random id has the 36 characters of a hyphenated UUID, yet the stored "dev-stored" stays
  // unchanged and no write was made.
  EXPECT_NE(id, "dev-stored");
  EXPECT_EQ(id.size(), 36u);
  EXPECT_EQ(rig.store.get("pemo", "device_id"), "dev-stored");
  EXPECT_EQ(rig.store.writes(), 0);
}

}  // namespace
}  // namespace pemo
