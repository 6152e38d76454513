/*
 * Tests of StateClient. Each tick reads the cached session and consent, samples activity, shows
 * the indices on the tray tooltip, appends a sample to the backlog and then posts the backlog
 * oldest first until a post fails. A 401 leads to one token renewal and one retry per tick. A
 * refused renewal writes a log line on every tick but raises the auth-error event once per
 * episode, and an episode ends when the backlog empties. The backlog is mirrored in backlog.json
 * under the state folder together with the account it belongs to. The file is set aside when it is
 * unusable and dropped for another account, and an erasure held through state.samples stops the
 * posts.
 */
#include "monitor/state_client.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "monitor_rig.hpp"
#include "state/session.hpp"
#include "state/waiting_samples.hpp"
#include "support/access_tokens.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

using nlohmann::json;
using testing::FakeClock;
using testing::kBase;
using testing::MonitorRig;

// Default session for make(); its tokens are the ones expected in the bearer header and in the
// renewal body.
const SessionTokens kSession{"access-1", "refresh-1"};
const std::string kRefreshUrl = kBase + "/auth/v1/token?grant_type=refresh_token";
const std::string kStateUrl = kBase + "/functions/v1/state";
const char* kNewPair = R"({"access_token":"access-2","refresh_token":"refresh-2","expires_in":3600})";

// Returns the first Authorization header's value, or an empty string when there is none, so a test
// can tell a missing header from an empty token.
std::string auth_of(const HttpRequest& r) {
  for (const auto& h : r.headers)
    if (h.name == "Authorization") return h.value;
  return "";
}

// Builds clients on the shared MonitorRig fakes and reads back what they sent.
struct StateRig : MonitorRig {
  // The state client runs only for a user who consented.
  StateRig() { state.replace_config(AppConfig{kBase, "anon", true, "adult"}); }
  // The base URL is given with a trailing slash; later tests expect plain kStateUrl, so the client
  // must not produce a double slash.
  StateClient make(const SessionTokens& session = kSession) {
    return StateClient(ctx, StateClientInputs{kBase + "/", "anon", session, "dev-1"});
  }
  // The same world with another HTTP factory.
  StateClient make_with(HttpClientFactory& factory, const SessionTokens& session = kSession) {
    return StateClient(
        MonitorContext{state, tray, desktop, notifier, store, factory, runtime, activity, env, diag},
        StateClientInputs{kBase, "anon", session, "dev-1"});
  }
  // The tick comes a minute after the previous one, as in the task.
  void next_tick(StateClient& client) {
    // The clock is advanced before the tick, so each capture time is exactly 60'000 ms after the
    // previous tick's.
    clock.advance(kStatePeriodMs);
    client.tick();
  }
  std::vector<HttpRequest> requests() const { return http.requests(); }
  // The capture times of the uploads from request `from` on.
  std::vector<std::string> sent_from(std::size_t from) const {
    // Every request from `from` on must be a state upload with a JSON body, or the parse throws.
    std::vector<std::string> out;
    const auto reqs = requests();
    for (std::size_t i = from; i < reqs.size(); ++i) out.push_back(json::parse(*reqs[i].body)["captured_at"]);
    return out;
  }
  // `n` ticks a minute apart whose uploads fail; the capture times queued.
  std::vector<std::string> queue_offline(StateClient& client, int n) {
    std::vector<std::string> captured;
    for (int i = 0; i < n; ++i) {
      http.respond(503);
      next_tick(client);
      captured.push_back(format_captured_at(clock.wall_ms()));
    }
    return captured;
  }
  std::filesystem::path folder() const { return state_home.path() / "com.belnox.pemo"; }
  std::filesystem::path backlog_file() const { return folder() / "backlog.json"; }
};

// Construction alone caches the session and creates one client; later ticks reuse that client and
// do not make new ones.
TEST(StateClient, StartCachesTheSessionAndMakesOneClient) {
  StateRig rig;
  auto client = rig.make();
  EXPECT_EQ(cached_session(), kSession);
  EXPECT_EQ(rig.http.clients_created(), 1u);
  EXPECT_TRUE(client.backlog().empty());
}

// Three responses are queued for three ticks: the first tick runs at once, and stopping at the
// second sleep ends the task after two more.
TEST(StateClient, TaskTicksAtOnceThenSleepsThePeriodAfterEveryTick) {
  StateRig rig;
  for (int i = 0; i < 3; ++i) rig.http.respond(201);
  rig.clock.stop_after_sleeps(2);
  EXPECT_THROW(run_state_client(rig.ctx, {kBase, "anon", kSession, "dev-1"}), FakeClock::Stop);
  // A sleep comes after every tick and has the same length each time, so there is no catch-up or
  // jitter between ticks.
  EXPECT_EQ(rig.clock.sleeps(), (std::vector<std::int64_t>{60'000, 60'000}));
  ASSERT_EQ(rig.requests().size(), 3u);
  // Only the first URL is checked; every request in this test targets the same state endpoint.
  EXPECT_EQ(rig.requests()[0].url, kStateUrl);
  // The first capture time is the start's wall clock: no wait before the first tick.
  EXPECT_NE(rig.requests()[0].body->find("\"captured_at\":\"2025-01-01T00:00:00.000Z\""), std::string::npos);
  // Two minutes in the same (absent) window by the third tick.
  EXPECT_EQ(rig.tray.tooltip(), tray_indices_text(compute_indices(120'000, 0, 0, rig.env)));
}

// A single accepted upload carries the capture time, the device id from the inputs and the
// session's token, and leaves the backlog empty.
TEST(StateClient, SuccessfulTickSendsTheSampleWithItsCaptureTime) {
  StateRig rig;
  auto client = rig.make();
  // A wall time on an exact millisecond boundary shows that captured_at keeps three fractional
  // digits and a Z suffix.
  rig.clock.set_wall(951'782'400'000);
  rig.http.respond(201);
  client.tick();
  EXPECT_TRUE(client.backlog().empty());
  ASSERT_EQ(rig.requests().size(), 1u);
  const json body = json::parse(*rig.requests()[0].body);
  EXPECT_EQ(body["captured_at"], "2000-02-29T00:00:00.000Z");
  EXPECT_EQ(body["device_id"], "dev-1");
  EXPECT_EQ(auth_of(rig.requests()[0]), "Bearer access-1");
  EXPECT_TRUE(rig.lines().empty());
}

// A negative wall clock is clamped to 0 instead of wrapping in the unsigned field; the 500 keeps
// the sample queued so its value can be read.
TEST(StateClient, WallClockBefore1970IsCapturedAsZero) {
  StateRig rig;
  auto client = rig.make();
  rig.clock.set_wall(-5);
  rig.http.respond(500);
  client.tick();
  ASSERT_EQ(client.backlog().size(), 1u);
  EXPECT_EQ(client.backlog().front().captured_at_ms, 0u);
}

// With a limit of 500, the 501st sample pushes out the first, so the front is captured[1] and the
// back is captured[500].
TEST(StateClient, FiveHundredAndOneFailingTicksKeepTheNewestFiveHundred) {
  StateRig rig;
  auto client = rig.make();
  std::vector<std::uint64_t> captured;
  for (int i = 0; i < 501; ++i) {
    rig.http.respond(503);
    // Read before next_tick advances the clock by one period, so adding kStatePeriodMs gives the
    // capture time that tick will record.
    captured.push_back(static_cast<std::uint64_t>(rig.clock.wall_ms() + kStatePeriodMs));
    rig.next_tick(client);
  }
  // A failed post ends the pass, so each of the 501 ticks made exactly one request.
  ASSERT_EQ(client.backlog().size(), 500u);
  EXPECT_EQ(client.backlog().front().captured_at_ms, captured[1]);
  EXPECT_EQ(client.backlog().back().captured_at_ms, captured[500]);
  // Each failing tick tried the front sample once and no more.
  EXPECT_EQ(rig.requests().size(), 501u);
}

// Only a 401 leads to a renewal, so a 500 gives one request, one log line, a kept sample and no
// desktop event.
TEST(StateClient, ServerErrorKeepsTheBacklogWithoutRenewal) {
  StateRig rig;
  auto client = rig.make();
  rig.http.respond(500);
  client.tick();
  EXPECT_EQ(rig.lines(), std::vector<std::string>{
                             "pemo: POST /state error: POST /state failed: 500 Internal Server Error"});
  EXPECT_EQ(rig.requests().size(), 1u);
  EXPECT_EQ(client.backlog().size(), 1u);
  EXPECT_TRUE(rig.desktop.events().empty());
}

TEST(StateClient, BacklogDrainsInOrderOnceTheBackendIsBack) {
  StateRig rig;
  auto client = rig.make();
  // The first tick fails at transport level and the second with a 502; both keep their samples and
  // log different texts.
  rig.http.fail_to_send();
  rig.next_tick(client);
  rig.http.respond(502);
  rig.next_tick(client);
  ASSERT_EQ(client.backlog().size(), 2u);
  // Three 201s cover the two waiting samples and this tick's new one; with the two failed requests
  // that makes 5 requests in all.
  for (int i = 0; i < 3; ++i) rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_TRUE(client.backlog().empty());
  const auto reqs = rig.requests();
  ASSERT_EQ(reqs.size(), 5u);
  std::vector<std::string> sent;
  for (std::size_t i = 2; i < reqs.size(); ++i) sent.push_back(json::parse(*reqs[i].body)["captured_at"]);
  // The three posts carry capture times one period apart in capture order, which shows the backlog
  // is sent oldest first.
  EXPECT_EQ(sent, (std::vector<std::string>{"2025-01-01T00:01:00.000Z", "2025-01-01T00:02:00.000Z",
                                            "2025-01-01T00:03:00.000Z"}));
  EXPECT_EQ(rig.lines()[0], "pemo: POST /state error: error sending request for url (" + kStateUrl + ")");
  EXPECT_EQ(rig.lines()[1], "pemo: POST /state error: POST /state failed: 502 Bad Gateway");
}

TEST(StateClient, UnauthorizedRenewsOnceRetriesAndSendsTheRestWithTheNewToken) {
  StateRig rig;
  auto client = rig.make();
  // The first tick's 500 leaves one sample waiting, so the second tick has two samples to post.
  rig.http.respond(500);
  rig.next_tick(client);  // one sample waits
  record_persist_error("old failure");
  // Responses in order: the first post is refused, the renewal succeeds, and both the retried
  // sample and the next sample are accepted.
  rig.http.respond(401);
  rig.http.respond(200, kNewPair);
  rig.http.respond(201);
  rig.http.respond(201);
  rig.next_tick(client);

  EXPECT_TRUE(client.backlog().empty());
  const auto reqs = rig.requests();
  ASSERT_EQ(reqs.size(), 5u);
  // Request 1 is the post refused with the old token, request 2 the renewal, and requests 3 and 4
  // carry the new token, so the renewed token is used for the rest of the pass.
  EXPECT_EQ(auth_of(reqs[1]), "Bearer access-1");
  const HttpRequest& renew = reqs[2];
  EXPECT_EQ(renew.url, kRefreshUrl);
  EXPECT_EQ(renew.headers,
            (std::vector<HttpHeader>{{"apikey", "anon"}, {"Content-Type", "application/json"}}));
  EXPECT_EQ(renew.body, R"({"refresh_token":"refresh-1"})");
  EXPECT_EQ(auth_of(reqs[3]), "Bearer access-2");
  EXPECT_EQ(auth_of(reqs[4]), "Bearer access-2");
  const SessionTokens renewed{"access-2", "refresh-2"};
  EXPECT_EQ(cached_session(), renewed);
  EXPECT_EQ(rig.store.get("pemo", "session"), session_json(renewed));
  // A successful renewal stored in the keychain clears the persist error recorded earlier.
  EXPECT_EQ(read_persist_error(), std::nullopt);
  EXPECT_TRUE(rig.desktop.events().empty());
  EXPECT_EQ(rig.lines().size(), 1u);  // only the first tick's 500
}

// Each tick gets a 401 and then a refused renewal, and the three samples stay queued because no
// post is accepted.
TEST(StateClient, RenewalRefusedWritesItsLineEveryTickButAlarmsOncePerEpisode) {
  StateRig rig;
  auto client = rig.make();
  for (int tick = 0; tick < 3; ++tick) {
    rig.http.respond(401);
    rig.http.respond(400, R"({"error":"invalid_grant"})");
    rig.next_tick(client);
  }
  const std::string line = "pemo: refresh token fallito: refresh grant failed: 400 Bad Request";
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{line, line, line}));
  EXPECT_EQ(rig.events_named("auth-error"), std::vector<std::string>{"\"session-expired\""});
  EXPECT_EQ(client.backlog().size(), 3u);
  // The flag stays set across ticks, which is why only one auth-error event was emitted for three
  // failures.
  EXPECT_TRUE(client.auth_error_sent());

  // Once a pass empties the backlog the episode ends; the next one alarms again.
  for (int i = 0; i < 4; ++i) rig.http.respond(201);
  // Four 201s: the three waiting samples plus this tick's; the emptied backlog clears the flag, so
  // the next refusal alarms again.
  rig.next_tick(client);
  EXPECT_FALSE(client.auth_error_sent());
  rig.http.respond(401);
  rig.http.respond(400);
  rig.next_tick(client);
  EXPECT_EQ(rig.events_named("auth-error").size(), 2u);
}

// The renewal reply must be an object with string access_token and refresh_token, and access_token
// is checked first, so an array body reports access_token. Every failure keeps the old session and
// the sample and raises one alarm.
TEST(StateClient, RenewalReplyFailures) {
  struct Case {
    int status;  // 0: no response
    std::string body;
    std::string text;
  };
  const Case cases[] = {
      {200, R"({"access_token":"a"})", "refresh: refresh_token mancante"},
      {200, R"(["access_token","refresh_token"])", "refresh: access_token mancante"},
      {200, R"({"access_token":5,"refresh_token":"r"})", "refresh: access_token mancante"},
      {200, R"({"access_token":"a","refresh_token":null})", "refresh: refresh_token mancante"},
      {200, "not json", "error decoding response body"},
      {200, "", "error decoding response body"},
      {401, "", "refresh grant failed: 401 Unauthorized"},
      {599, "", "refresh grant failed: 599 <unknown status code>"},
      {0, "", "error sending request for url (" + kRefreshUrl + ")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " " + std::to_string(c.status));
    StateRig rig;
    auto client = rig.make();
    rig.http.respond(401);
    // Status 0 stands for a request that never gets a response, which gives the transport error
    // text with the refresh URL.
    if (c.status == 0) {
      rig.http.fail_to_send();
    } else {
      rig.http.respond(c.status, c.body);
    }
    client.tick();
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"pemo: refresh token fallito: " + c.text});
    EXPECT_EQ(rig.events_named("auth-error").size(), 1u);
    EXPECT_EQ(cached_session(), kSession);
    EXPECT_EQ(client.backlog().size(), 1u);
  }
}

// Empty strings pass the renewal check, since only type and presence are tested, and lead to a
// bare "Bearer " header.
TEST(StateClient, EmptyTokensInTheRenewalAreTakenAsTheyAre) {
  StateRig rig;
  auto client = rig.make();
  rig.http.respond(401);
  rig.http.respond(200, R"({"access_token":"","refresh_token":""})");
  rig.http.respond(201);
  client.tick();
  EXPECT_EQ(cached_session(), (SessionTokens{"", ""}));
  EXPECT_EQ(auth_of(rig.requests()[2]), "Bearer ");
}

// After a renewal the retry is never renewed again, so each case stops at exactly 3 requests and
// keeps the sample.
TEST(StateClient, RetryAfterRenewalIsNeverRenewedAgain) {
  struct Case {
    int retry_status;
    std::vector<std::string> lines;
    std::size_t alarms;
  };
  // A second 401 only raises the alarm, while any other failure logs the "dopo refresh" line and
  // raises no alarm.
  const Case cases[] = {
      // Refused again: the alarm, without a line of its own.
      {401, {}, 1},
      {503, {"pemo: POST /state dopo refresh: POST /state failed: 503 Service Unavailable"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.retry_status);
    StateRig rig;
    auto client = rig.make();
    rig.http.respond(401);
    rig.http.respond(200, kNewPair);
    rig.http.respond(c.retry_status);
    client.tick();
    EXPECT_EQ(rig.lines(), c.lines);
    EXPECT_EQ(rig.events_named("auth-error").size(), c.alarms);
    EXPECT_EQ(client.backlog().size(), 1u);
    EXPECT_EQ(rig.requests().size(), 3u);
  }
}

// When the keychain write fails, the renewed pair is still cached and used, so the upload goes
// through; the error is both logged and recorded.
TEST(StateClient, RenewedPairThatCannotBeStoredStaysInTheCache) {
  StateRig rig;
  auto client = rig.make();
  rig.store.fail_writes("disco pieno");
  rig.http.respond(401);
  rig.http.respond(200, kNewPair);
  rig.http.respond(201);
  client.tick();
  const std::string error = "scrittura token nel keychain fallita: disco pieno";
  EXPECT_EQ(rig.lines(),
            std::vector<std::string>{"pemo: persistenza token rinnovati nel keychain fallita: " + error});
  EXPECT_EQ(read_persist_error(), error);
  EXPECT_EQ(cached_session(), (SessionTokens{"access-2", "refresh-2"}));
  EXPECT_TRUE(client.backlog().empty());
}

// Emitting the event fails on the first tick, yet the flag is set, so the second tick logs its
// refresh line again without a second emit.
TEST(StateClient, FailedAlarmStillCountsAsSent) {
  StateRig rig;
  auto client = rig.make();
  rig.desktop.fail_emit = true;
  for (int tick = 0; tick < 2; ++tick) {
    rig.http.respond(401);
    rig.http.respond(400);
    rig.next_tick(client);
  }
  const auto lines = rig.lines();
  // Three lines: refresh failure, emit failure, then the second tick's refresh failure.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "pemo: emit evento auth-error fallito: emit failed");
  EXPECT_TRUE(client.auth_error_sent());
}

// The first tick leaves one sample waiting and an open auth-error episode, so the away tick below
// can be seen to clear both.
TEST(StateClient, AwayTickShowsTheIndicesQueuesNothingAndEndsTheEpisode) {
  StateRig rig;
  auto client = rig.make();
  rig.http.respond(401);
  rig.http.respond(400);
  client.tick();
  ASSERT_TRUE(client.auth_error_sent());
  ASSERT_EQ(client.backlog().size(), 1u);

  // An idle time of 900'000 ms makes this an away tick; it shows zero indices and queues no
  // sample, yet it still posts what is waiting.
  rig.activity.set_idle(900'000);
  rig.tray.icon_by_id(kTrayId)->set_tooltip("before");
  rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_EQ(rig.tray.tooltip(), "Pemo \u2014 Focus 0% \u00b7 Stress 0% \u00b7 Blocco 0%");
  EXPECT_TRUE(client.backlog().empty());  // the waiting sample went, no new one came
  // Three requests: the 401 and the renewal of the first tick, then the one accepted post of the
  // waiting sample.
  EXPECT_EQ(rig.requests().size(), 3u);
  EXPECT_FALSE(client.auth_error_sent());
}

// With no cached session the whole tick is skipped: the tooltip is untouched, no sample is added
// and nothing is posted.
TEST(StateClient, WithoutASessionTheTickIsSkipped) {
  StateRig rig;
  auto client = rig.make();
  rig.http.respond(500);
  client.tick();
  clear_cached_session();
  rig.tray.icon_by_id(kTrayId)->set_tooltip("last");
  rig.next_tick(client);
  EXPECT_EQ(rig.tray.tooltip(), "last");
  EXPECT_EQ(client.backlog().size(), 1u);
  EXPECT_EQ(rig.requests().size(), 1u);

  // A session in the cache again: the waiting samples go with its token.
  cache_session({"other-user", "r"});
  // Two 201s cover the sample kept from the first tick and this tick's new one, both sent with the
  // token now in the cache.
  rig.http.respond(201);
  rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_TRUE(client.backlog().empty());
  EXPECT_EQ(auth_of(rig.requests()[1]), "Bearer other-user");
}

// The scripted desktop, with a foreground query that can fault the way a
// broken platform layer might.
class FaultingActivity final : public ActivitySource {
 public:
  // Throws from foreground_window only while fault is set; the tick count and last input calls
  // always go to the wrapped source.
  explicit FaultingActivity(ActivitySource& inner) : inner_(inner) {}
  Result<ForegroundWindow> foreground_window() override {
    if (fault) throw std::runtime_error("boom");
    return inner_.foreground_window();
  }
  std::uint32_t tick_count_ms() override { return inner_.tick_count_ms(); }
  Result<std::uint32_t> last_input_tick_ms() override { return inner_.last_input_tick_ms(); }
  bool fault = false;

 private:
  ActivitySource& inner_;
};

// The first tick's 500 leaves one sample waiting, which the faulting tick still has to send.
TEST(StateClient, FaultInTheSamplerSkipsTheSampleButNotTheUpload) {
  StateRig rig;
  FaultingActivity activity(rig.activity);
  StateClient client(MonitorContext{rig.state, rig.tray, rig.desktop, rig.notifier, rig.store, rig.http,
                                    rig.runtime, activity, rig.env, rig.diag},
                     StateClientInputs{kBase, "anon", kSession, "dev-1"});
  rig.http.respond(500);
  client.tick();
  ASSERT_EQ(client.backlog().size(), 1u);

  activity.fault = true;
  rig.tray.icon_by_id(kTrayId)->set_tooltip("last");
  rig.http.respond(201);
  rig.next_tick(client);
  // The exception is caught inside the tick and logged; the tick stores no sample and keeps the
  // tooltip, but the upload pass still runs.
  EXPECT_EQ(rig.lines().back(), "pemo: sampler panic, tick saltato");
  EXPECT_TRUE(client.backlog().empty());  // the waiting sample went; none was added
  EXPECT_EQ(rig.requests().size(), 2u);
  EXPECT_EQ(rig.tray.tooltip(), "last");
  // The sampler lock is usable after the fault, and the next tick samples again.
  activity.fault = false;
  // A third request and a changed tooltip show that sampling works again and the fault left
  // nothing held.
  rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_EQ(rig.requests().size(), 3u);
  EXPECT_NE(rig.tray.tooltip(), "last");
}

TEST(StateClient, MissingTrayIconChangesNothingElse) {
  StateRig rig;
  // A fake tray with no icon under kTrayId; the tick has to cope with the icon lookup finding
  // nothing.
  testing::FakeTray no_icon;
  StateClient client(MonitorContext{rig.state, no_icon, rig.desktop, rig.notifier, rig.store, rig.http,
                                    rig.runtime, rig.activity, rig.env, rig.diag},
                     StateClientInputs{kBase, "anon", kSession, "dev-1"});
  rig.http.respond(201);
  client.tick();
  EXPECT_EQ(rig.requests().size(), 1u);
  EXPECT_FALSE(no_icon.tooltip());
}

// Ends the process in the middle of an upload pass, as a kill would: the
// request numbered `at` (from 1) never leaves, and nothing of the state
// client runs after it.
class KillingHttp final : public HttpClientFactory {
 public:
  // Thrown instead of sending, so the caller stops as if the process had ended.
  struct Killed {};
  // at counts from 1 over every client the factory creates, since sent_ lives in the factory and
  // not in each client.
  KillingHttp(HttpClientFactory& inner, std::size_t at) : inner_(inner), at_(at) {}
  std::unique_ptr<HttpClient> create() override { return std::make_unique<Client>(*this, inner_.create()); }

 private:
  class Client final : public HttpClient {
   public:
    Client(KillingHttp& owner, std::unique_ptr<HttpClient> inner) : owner_(owner), inner_(std::move(inner)) {}
    Result<HttpResponse> send(const HttpRequest& request) override {
      // The throw comes before the wrapped send, so the killed request never reaches the rig's
      // fake and is never recorded.
      if (++owner_.sent_ == owner_.at_) throw Killed{};
      return inner_->send(request);
    }

   private:
    KillingHttp& owner_;
    std::unique_ptr<HttpClient> inner_;
  };
  HttpClientFactory& inner_;
  std::size_t at_;
  std::size_t sent_ = 0;
};

// Access tokens whose payloads carry different sub claims, used to tell two accounts apart.
const std::string kAnna = testing::access_token_with(R"({"sub":"anna-id","email":"anna@esempio.it"})");
const std::string kBruno = testing::access_token_with(R"({"sub":"bruno-id","email":"bruno@esempio.it"})");

TEST(StateClientBacklog, RestartSendsEveryQueuedSampleOnce) {
  StateRig rig;
  std::vector<std::string> queued;
  {
    auto client = rig.make();
    // The client is destroyed at the end of this scope with no shutdown step, so whatever is on
    // disk now is all a restart finds.
    queued = rig.queue_offline(client, 3);
  }  // the process ends, however it ends: nothing is written on the way out
  auto client = rig.make();
  ASSERT_EQ(client.backlog().size(), 3u);
  // Four 201s: the three samples read from the file plus this tick's new one.
  for (int i = 0; i < 4; ++i) rig.http.respond(201);
  rig.next_tick(client);
  queued.push_back(format_captured_at(rig.clock.wall_ms()));
  EXPECT_EQ(rig.sent_from(3), queued);
  EXPECT_TRUE(client.backlog().empty());

  // Nothing waits for the run after that one.
  auto next_run = rig.make();
  // The file was updated as samples were accepted, so a later restart finds nothing left to send.
  EXPECT_TRUE(next_run.backlog().empty());
  EXPECT_EQ(rig.lines().size(), 3u);  // the three refused uploads
}

TEST(StateClientBacklog, SampleAcceptedJustBeforeAKillIsNotSentAgain) {
  StateRig rig;
  std::vector<std::string> queued;
  {
    auto client = rig.make();
    queued = rig.queue_offline(client, 3);
  }
  {
    // The first waiting sample is accepted; the process dies as the second leaves.
    KillingHttp killing(rig.http, 2);
    // The rig's fake still answers through the wrapper, so the one 201 covers the first post and
    // the second post throws before it is sent.
    auto client = rig.make_with(killing);
    rig.http.respond(201);
    rig.clock.advance(kStatePeriodMs);
    // This tick's sample is pushed into the queue before the kill, so the file must already hold
    // it.
    EXPECT_THROW(client.tick(), KillingHttp::Killed);
    queued.push_back(format_captured_at(rig.clock.wall_ms()));
  }
  // Only the first waiting sample reached the fake before the kill.
  EXPECT_EQ(rig.sent_from(3), std::vector<std::string>{queued[0]});

  auto client = rig.make();
  for (int i = 0; i < 4; ++i) rig.http.respond(201);
  rig.next_tick(client);
  // The restart sends the two samples not yet accepted, the sample of the killed tick and its own,
  // so no sample is sent twice or lost.
  queued.push_back(format_captured_at(rig.clock.wall_ms()));
  // Each of the five samples accepted exactly once, oldest first.
  EXPECT_EQ(rig.sent_from(3), queued);
}

TEST(StateClientBacklog, CapAndOrderHoldAcrossRestarts) {
  StateRig rig;
  std::deque<QueuedSample> full;
  // Exactly kBacklogLimit samples with capture times 1000, 2000 and so on, all with the same
  // indices and an empty account.
  for (std::uint64_t i = 1; i <= kBacklogLimit; ++i) full.push_back({i * 1000, Indices{0.5, 0.25, 0.0, 1.0}});
  testing::write_bytes(rig.backlog_file(), backlog_file_text("", full));

  std::deque<QueuedSample> before_kill;
  {
    auto client = rig.make();
    EXPECT_EQ(client.backlog(), full);
    // One refused tick adds a sample to a full backlog, so the one captured at 1000 is dropped.
    rig.queue_offline(client, 1);
    ASSERT_EQ(client.backlog().size(), kBacklogLimit);
    EXPECT_EQ(client.backlog().front().captured_at_ms, 2000u);  // the oldest went
    before_kill = client.backlog();
  }
  auto client = rig.make();
  // The restart loads exactly the capped queue, order included.
  EXPECT_EQ(client.backlog(), before_kill);
  EXPECT_EQ(rig.lines().size(), 1u);  // the refused upload only
}

TEST(StateClientBacklog, UnusableFileIsSetAsideWithOneLineAndTheRunStartsEmpty) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string reason;
  };
  // Each case fails a different check: truncated JSON, an unknown version, a sample that is not a
  // list of 5 numbers and an unknown member. Each reason appears inside the logged line.
  const Case cases[] = {
      {"not JSON", "{\"version\":1,",
       "parse error at line 1, column 14: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {"wrong version", R"({"version":2,"account":"","samples":[]})", "versione non riconosciuta"},
      {"wrong shape", R"({"version":1,"account":"","samples":[{"captured_at_ms":1}]})",
       "campione 1: atteso un elenco di 5 numeri"},
      {"foreign file", R"({"supabase_url":"x"})", "membro sconosciuto"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    StateRig rig;
    testing::write_bytes(rig.backlog_file(), c.bytes);
    auto client = rig.make();
    EXPECT_TRUE(client.backlog().empty());
    // The unusable file is renamed to backlog.json.corrupt-<wall ms>, with its bytes unchanged, so
    // nothing is deleted.
    const auto aside = rig.backlog_file().string() + ".corrupt-" + std::to_string(rig.clock.wall_ms());
    EXPECT_EQ(rig.lines(), std::vector<std::string>{"pemo: coda dei campioni non valida (" + c.reason +
                                                    "), messa da parte in " + aside});
    EXPECT_EQ(testing::read_bytes(aside), c.bytes);
    EXPECT_FALSE(std::filesystem::exists(rig.backlog_file()));

    // The run goes on with a file of its own.
    rig.http.respond(503);
    // A refused tick makes the client write a fresh backlog.json, which must parse and match the
    // client's backlog.
    client.tick();
    const auto stored = parse_backlog_file(testing::read_bytes(rig.backlog_file()));
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->samples, client.backlog());
  }
}

TEST(StateClientBacklog, FolderInPlaceOfTheFileIsSetAsideToo) {
  StateRig rig;
  // A directory at the file path is also unusable; it is moved aside like a bad file, which lets a
  // regular file take its place later.
  std::filesystem::create_directories(rig.backlog_file());
  auto client = rig.make();
  ASSERT_EQ(rig.lines().size(), 1u);
  EXPECT_TRUE(
      rig.lines()[0].starts_with("pemo: coda dei campioni non valida (non è un file), messa da parte in "));
  rig.http.respond(503);
  client.tick();
  EXPECT_TRUE(std::filesystem::is_regular_file(rig.backlog_file()));
}

TEST(StateClientBacklog, QueueOfAnotherAccountIsDroppedAtStartWithOneLine) {
  StateRig rig;
  {
    // Two refused uploads leave two samples filed under this token's account.
    auto client = rig.make({kAnna, "r"});
    rig.queue_offline(client, 2);
  }
  // The same account takes its samples up again.
  {
    // Same sub with another refresh token counts as the same account, so its queue is kept.
    auto client = rig.make({kAnna, "r2"});
    EXPECT_EQ(client.backlog().size(), 2u);
  }
  // A different sub at start drops the queue, logs how many samples went, and leaves an empty
  // queue on disk.
  auto client = rig.make({kBruno, "r"});
  EXPECT_TRUE(client.backlog().empty());
  EXPECT_EQ(rig.lines().back(), "pemo: 2 campioni in coda di un altro account scartati, non inviati");
  const auto stored = parse_backlog_file(testing::read_bytes(rig.backlog_file()));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored->samples.empty());

  // Bruno's own sample goes, and nothing of Anna's.
  rig.http.respond(201);
  // Only the new account's sample is posted, with its token; the three lines are the two refusals
  // and the drop.
  rig.next_tick(client);
  EXPECT_EQ(rig.sent_from(2), std::vector<std::string>{format_captured_at(rig.clock.wall_ms())});
  EXPECT_EQ(auth_of(rig.requests().back()), "Bearer " + kBruno);
  EXPECT_EQ(rig.lines().size(), 3u);
}

TEST(StateClientBacklog, SessionOfAnotherAccountDoesNotSendTheWaitingSamples) {
  StateRig rig;
  auto client = rig.make({kAnna, "r"});
  rig.queue_offline(client, 2);
  // Logout, then another user logs in before the backend is back.
  clear_cached_session();
  // The account is compared again on every tick, so a switch during the run drops the two waiting
  // samples before any post.
  cache_session({kBruno, "r"});
  rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_EQ(rig.lines().back(), "pemo: 2 campioni in coda di un altro account scartati, non inviati");
  EXPECT_EQ(rig.sent_from(2), std::vector<std::string>{format_captured_at(rig.clock.wall_ms())});
  EXPECT_TRUE(client.backlog().empty());
  // A renewal of the same account keeps the backlog.
  rig.queue_offline(client, 1);
  // Only the refresh token changes, which is the same account, so the one waiting sample and the
  // new one are both posted: 2 + 1 + 1 + 2 = 6 requests.
  cache_session({kBruno, "r2"});
  rig.http.respond(201);
  rig.http.respond(201);
  rig.next_tick(client);
  EXPECT_TRUE(client.backlog().empty());
  EXPECT_EQ(rig.requests().size(), 6u);
}

TEST(StateClientBacklog, RenewalThatNamesAnotherAccountSendsNothingOfTheOld) {
  StateRig rig;
  auto client = rig.make({kAnna, "r"});
  rig.queue_offline(client, 1);
  rig.http.respond(401);
  // The renewal returns a token for another account, so the queue, by then the earlier sample plus
  // this tick's, is dropped and the retry is not sent.
  rig.http.respond(200, json{{"access_token", kBruno}, {"refresh_token", "r2"}}.dump());
  rig.next_tick(client);
  EXPECT_EQ(rig.lines().back(), "pemo: 2 campioni in coda di un altro account scartati, non inviati");
  EXPECT_EQ(rig.requests().size(), 3u);  // the refused upload, the 401 and the renewal
  EXPECT_TRUE(client.backlog().empty());
}

TEST(StateClientBacklog, FileThatCannotBeWrittenLeavesTheBacklogInMemory) {
  StateRig rig;
  // A file where the folder should be: no user, root included, can write there.
  testing::write_bytes(rig.folder(), "x");
  // A plain file where the folder should be makes creating the folder fail for any user, so every
  // write of the backlog fails.
  auto client = rig.make();
  const auto queued = rig.queue_offline(client, 3);
  ASSERT_EQ(client.backlog().size(), 3u);
  const auto lines = rig.lines();
  // The write failure is logged once at its first occurrence and not on every tick, next to one
  // line per refused upload.
  ASSERT_EQ(lines.size(), 4u);  // one line for the file, one per refused upload
  EXPECT_TRUE(lines[0].starts_with("pemo: scrittura della coda dei campioni fallita (resta in memoria): " +
                                   rig.folder().string()))
      << lines[0];

  // Four 201s: the three samples kept in memory plus the new one, sent in capture order.
  for (int i = 0; i < 4; ++i) rig.http.respond(201);
  rig.next_tick(client);
  auto expected = queued;
  expected.push_back(format_captured_at(rig.clock.wall_ms()));
  EXPECT_EQ(rig.sent_from(3), expected);

  // Once the folder can be made, the file follows the backlog again.
  std::filesystem::remove(rig.folder());
  // Writes are tried again on later ticks, so once the blocking file is gone the backlog reaches
  // disk again.
  rig.queue_offline(client, 1);
  const auto stored = parse_backlog_file(testing::read_bytes(rig.backlog_file()));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->samples, client.backlog());
}

TEST(StateClientBacklog, WithoutAStateFolderTheBacklogLivesInMemory) {
  StateRig rig;
  // With no variables the state folder cannot be found; one line at start and none per tick, so 3
  // lines after two refusals.
  rig.env.vars.clear();
  auto client = rig.make();
  EXPECT_EQ(
      rig.lines(),
      std::vector<std::string>{
          "pemo: coda dei campioni solo in memoria: cartella di stato sconosciuta: HOME non impostata"});
  rig.queue_offline(client, 2);
  EXPECT_EQ(client.backlog().size(), 2u);
  EXPECT_EQ(rig.lines().size(), 3u);
}

TEST(StateClientBacklog, TemporariesOfABrokenWriteAreRemovedAtStart) {
  StateRig rig;
  // A leftover named like a write temporary and a set-aside corrupt file are both present before
  // start.
  testing::write_bytes(rig.folder() / "backlog.json.Ab12Cd", "{\"vers");
  testing::write_bytes(rig.folder() / "backlog.json.corrupt-5", "kept");
  auto client = rig.make();
  // Start removes the temporary without a log line and keeps the corrupt file.
  EXPECT_EQ(testing::file_names(rig.folder()), std::vector<std::string>{"backlog.json.corrupt-5"});
  EXPECT_TRUE(rig.lines().empty());
}

// What erase_my_data does once the backend confirms, as the state client
// sees it: the samples erased, consent withdrawn, the session forgotten.
void confirmed_erasure(StateRig& rig) {
  // The erasure must be held before erase is called.
  rig.state.samples.hold([] {});
  // The callback removes the backlog files, including set-aside ones, while the hold is in place.
  ASSERT_TRUE(rig.state.samples.erase([&rig] { return remove_backlog_files(rig.env); }));
  // Consent withdrawn and the session cleared, as the state client will see them on its next tick.
  rig.state.replace_config(AppConfig{kBase, "anon", false, std::nullopt});
  clear_cached_session();
}

TEST(StateClientErasure, SamplesQueuedDuringAnOutageAreNeverSentAfterAnErasure) {
  StateRig rig;
  const SessionTokens anna{kAnna, "r"};
  auto client = rig.make(anna);
  rig.queue_offline(client, 2);
  ASSERT_EQ(parse_backlog_file(testing::read_bytes(rig.backlog_file())).value().samples.size(), 2u);
  // A set-aside file that still holds a sample; the erasure has to remove it as well.
  testing::write_bytes(rig.folder() / "backlog.json.corrupt-5", "{\"samples\":[[1,0.5,0.5,0.5,0.5]]}");
  const std::size_t before = rig.requests().size();

  // The folder is empty afterwards, so no sample captured before the erasure can come back after a
  // restart.
  confirmed_erasure(rig);
  EXPECT_TRUE(testing::file_names(rig.folder()).empty());
  // The backend is back (nothing is asked of it); minutes pass.
  for (int minute = 0; minute < 5; ++minute) rig.next_tick(client);
  // Without consent or session no request is made, and the client's memory holds nothing from
  // before.
  EXPECT_EQ(rig.requests().size(), before);
  EXPECT_TRUE(client.backlog().empty());

  // The same account signs in and consents again: only what is captured
  // from then on goes, in this run and after a restart.
  cache_session(anna);
  // Consent is given again; the 503 keeps the first new sample queued so the restart below can
  // load it.
  rig.state.replace_config(AppConfig{kBase, "anon", true, "adult"});
  rig.http.respond(503);
  rig.next_tick(client);
  const std::string fresh = format_captured_at(rig.clock.wall_ms());
  EXPECT_EQ(rig.sent_from(before), std::vector<std::string>{fresh});
  // The restart finds only the one sample captured after consent; its tick posts that sample and
  // its own.
  auto restarted = rig.make(anna);
  ASSERT_EQ(restarted.backlog().size(), 1u);
  rig.http.respond(201);
  rig.http.respond(201);
  rig.next_tick(restarted);
  EXPECT_EQ(rig.sent_from(before + 1),
            (std::vector<std::string>{fresh, format_captured_at(rig.clock.wall_ms())}));
}

TEST(StateClientErasure, AnErasureConfirmedWhileTheClientSleepsStillEmptiesItsMemory) {
  StateRig rig;
  auto client = rig.make();
  rig.queue_offline(client, 3);
  // Consent and session stay for this test: only the erasure count speaks.
  rig.state.samples.hold([] {});
  // Held and erased while the client is between ticks; the session and consent stay in place.
  ASSERT_TRUE(rig.state.samples.erase([&rig] { return remove_backlog_files(rig.env); }));
  const std::size_t before = rig.requests().size();
  // One 201 is enough because the three samples queued before the erasure are dropped from memory
  // on the next tick.
  rig.http.respond(201);
  rig.next_tick(client);
  // Only the sample of this tick was sent, and the file holds none.
  EXPECT_EQ(rig.sent_from(before), std::vector<std::string>{format_captured_at(rig.clock.wall_ms())});
  // The file is rewritten without the dropped samples once this tick's sample has been accepted.
  EXPECT_TRUE(parse_backlog_file(testing::read_bytes(rig.backlog_file())).value().samples.empty());
}

// Answers 201 to every post and, at the post numbered `at`, runs `during`
// first, as a command on another thread would while the post is in flight.
class HookedHttp final : public HttpClientFactory {
 public:
  // at counts posts from 1 across every client this factory creates, since sent_ is kept in the
  // factory.
  HookedHttp(std::size_t at, std::function<void()> during) : at_(at), during_(std::move(during)) {}
  std::unique_ptr<HttpClient> create() override { return std::make_unique<Client>(*this); }
  std::size_t sent() const { return sent_; }

 private:
  class Client final : public HttpClient {
   public:
    explicit Client(HookedHttp& owner) : owner_(owner) {}
    Result<HttpResponse> send(const HttpRequest&) override {
      // during runs before the 201 is returned, so for the caller the post is still in flight
      // while it runs.
      if (++owner_.sent_ == owner_.at_) owner_.during_();
      return HttpResponse{201, {}, std::nullopt};
    }

   private:
    HookedHttp& owner_;
  };
  std::size_t at_;
  std::function<void()> during_;
  std::size_t sent_ = 0;
};

TEST(StateClientErasure, AnErasureWaitsForThePostInFlightAndNoPostGoesWhileItIsAsked) {
  StateRig rig;
  std::vector<std::string> order;
  // The hold is asked while post 2 is in flight, and its callback records when the erasure request
  // is allowed to leave.
  HookedHttp http(2, [&] {
    rig.state.samples.hold([&] { order.push_back("erasure request"); });
    order.push_back("post 2 in flight");
  });
  {
    auto offline = rig.make();
    rig.queue_offline(offline, 3);
  }
  // The client loads the three queued samples and adds this tick's, so four are waiting.
  auto client = rig.make_with(http);
  rig.next_tick(client);
  // The erasure's request left once the post in flight had ended, and the
  // pass sent nothing more while the backend was asked.
  EXPECT_EQ(order, (std::vector<std::string>{"post 2 in flight", "erasure request"}));
  // Posting stops after the second, so two of the four remain.
  EXPECT_EQ(http.sent(), 2u);
  EXPECT_EQ(client.backlog().size(), 2u);
  // While the hold is in place the tick posts nothing, but it still adds its own sample.
  rig.next_tick(client);
  EXPECT_EQ(http.sent(), 2u);

  // Not confirmed: the uploads go on where they stopped.
  rig.state.samples.release();
  // After release, the two left over, the held tick's sample and this tick's are sent: 2 + 4 = 6
  // posts, and the backlog ends empty.
  rig.next_tick(client);
  EXPECT_EQ(http.sent(), 6u);
  EXPECT_TRUE(client.backlog().empty());
}

TEST(StateClientErasure, WithoutConsentNothingIsSampledOrSent) {
  StateRig rig;
  {
    auto offline = rig.make();
    rig.queue_offline(offline, 2);
  }
  // Consent is withdrawn before the client is made, so it starts with the two queued samples
  // loaded and a reason never to send them.
  rig.state.replace_config(AppConfig{kBase, "anon", false, std::nullopt});
  auto client = rig.make();
  rig.tray.icon_by_id(kTrayId)->set_tooltip("last");
  const std::size_t before = rig.requests().size();
  // Each tick checks consent before sampling, so none adds a sample, posts or updates the tooltip.
  for (int minute = 0; minute < 3; ++minute) rig.next_tick(client);
  EXPECT_EQ(rig.requests().size(), before);
  // Without consent the loaded samples stay as they are, neither sent nor dropped.
  EXPECT_EQ(client.backlog().size(), 2u);
  EXPECT_EQ(rig.tray.tooltip(), "last");
}

TEST(TrayIndicesText, WholePercentagesRoundedHalfAwayFromZero) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Values are clamped to 0 to 100% and NaN shows as 0: 12.5 gives 13, 99.5 gives 100, 0.4999
  // gives 0, 6.25 gives 6 and 1.7 gives 100. The fifth field does not change the text.
  const std::pair<Indices, const char*> cases[] = {
      {{0.125, 1.0, 0.0, 0, false}, "13% \u00b7 Stress 100% \u00b7 Blocco 0%"},
      {{0.5, 0.004999, 0.995, 0, false}, "50% \u00b7 Stress 0% \u00b7 Blocco 100%"},
      {{-0.2, 1.7, nan, 0, false}, "0% \u00b7 Stress 100% \u00b7 Blocco 0%"},
      {{0.375, 0.625, 0.0625, 0, true}, "38% \u00b7 Stress 63% \u00b7 Blocco 6%"},
  };
  for (const auto& [indices, rest] : cases) {
    EXPECT_EQ(tray_indices_text(indices), std::string("Pemo \u2014 Focus ") + rest);
  }
}

}  // namespace
}  // namespace pemo
