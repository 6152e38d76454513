/*
 * Checks how the intervention poller reads intervention_log replies and which rows it delivers.
 * parse_intervention_rows decodes a reply all or nothing, and poll_sleep_ms gives the wait after a
 * count of failures. InterventionPoller::poll_once sends one authorized GET and remembers the ids
 * it sees. It spawns a delivery task on the runtime for each new unanswered row and returns the
 * next wait. PollerRig caches a session first and runs the spawned tasks with a snapshot that
 * makes them due at once.
 */
#include "monitor/poller.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "monitor_rig.hpp"

namespace pemo {
namespace {

using testing::FakeClock;
using testing::kBase;
using testing::MonitorRig;

// The request asks for three columns, newest first, at most 20 rows.
const std::string kPollUrl =
    kBase + "/rest/v1/intervention_log?select=id,message_text,feedback&order=created_at.desc&limit=20";

// Rows may be objects or arrays. In an object the keys may come in any order, and unknown keys,
// nested ones included, are ignored. An array must hold exactly id, message and feedback. A
// missing or null feedback is none, and empty strings are kept.
TEST(ParseInterventionRows, ReadsObjectAndArrayRows) {
  struct Case {
    const char* body;
    std::vector<InterventionRow> rows;
  };
  const Case cases[] = {
      {"[]", {}},
      {" \n\t[ ]\r\n", {}},
      {R"([{"id":"a","message_text":"Respira","feedback":null}])", {{"a", "Respira", std::nullopt}}},
      {R"([{"message_text":"m","id":"a"}])", {{"a", "m", std::nullopt}}},
      {R"([{"id":"a","message_text":"m","feedback":"done","created_at":"x","n":[1,{"id":2}]}])",
       {{"a", "m", "done"}}},
      {R"([["a","m",null],["b","n","helpful"]])", {{"a", "m", std::nullopt}, {"b", "n", "helpful"}}},
      {R"([{"id":"","message_text":""}])", {{"", "", std::nullopt}}},
  };
  for (const auto& c : cases) {
    const auto got = parse_intervention_rows(c.body);
    ASSERT_TRUE(got) << c.body << ": " << got.error();
    EXPECT_EQ(*got, c.rows) << c.body;
  }
}

// One bad row fails the reply and keeps no rows. The detail is searched for in the error text, and
// an empty detail matches any text. Those cases only check that parsing fails: a second value, a
// byte-order mark, an empty body, an unclosed array.
TEST(ParseInterventionRows, OneBadRowFailsTheWholeReply) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"id":"a","message_text":"m"})", "expected a sequence"},
      {R"([{"id":1,"message_text":"m"}])", "expected a string"},
      {R"([{"id":"a","message_text":"m"},{"message_text":"m"}])", "missing field `id`"},
      {R"([{"id":"a"}])", "missing field `message_text`"},
      {R"([{"id":"a","message_text":"m","id":"b"}])", "duplicate field `id`"},
      {R"([{"id":"a","message_text":"m","feedback":null,"feedback":null}])", "duplicate field `feedback`"},
      {R"([{"id":"a","message_text":"m","feedback":3}])", "expected a string"},
      {R"([["a","m"]])", "invalid length 2"},
      {R"([["a","m",null,null]])", "invalid length 4"},
      {R"([["a",1,null]])", "expected a string"},
      {R"(["a"])", "expected struct InterventionRow"},
      {R"([null])", "expected struct InterventionRow"},
      {R"([] [])", ""},
      {"\xEF\xBB\xBF[]", ""},
      {"", ""},
      {R"([{"id":"a","message_text":"m"})", ""},
  };
  for (const auto& [body, detail] : cases) {
    const auto got = parse_intervention_rows(body);
    ASSERT_FALSE(got) << body;
    EXPECT_NE(got.error().find(detail), std::string::npos) << body << ": " << got.error();
  }
}

// The wait is 30,000 ms doubled per failure and capped at 900,000 ms. Five failures would give
// 960,000 and are capped, and the largest count must not overflow.
TEST(PollSleep, DoublesFromThirtySecondsUpToFifteenMinutes) {
  const std::pair<std::uint32_t, std::int64_t> cases[] = {
      {0, 30'000},  {1, 60'000},  {2, 120'000},  {3, 240'000},
      {4, 480'000}, {5, 900'000}, {16, 900'000}, {std::numeric_limits<std::uint32_t>::max(), 900'000},
  };
  for (const auto& [failures, ms] : cases) EXPECT_EQ(poll_sleep_ms(failures, kPollPeriodMs), ms) << failures;
}

// Builds a reply of object rows, each with the message "msg <id>" and a null feedback when none is
// given.
std::string rows(std::initializer_list<std::pair<const char*, const char*>> id_feedback) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [id, feedback] : id_feedback) {
    out.push_back({{"id", id},
                   {"message_text", std::string("msg ") + id},
                   {"feedback", feedback ? nlohmann::json(feedback) : nlohmann::json(nullptr)}});
  }
  return out.dump();
}

struct PollerRig : MonitorRig {
  PollerRig() { cache_session({"tok", "ref"}); }
  // The trailing slashes on the base are expected not to reach the URL, which must equal kPollUrl.
  InterventionPoller make() { return InterventionPoller(ctx, kBase + "///", "anon"); }
  // Runs the spawned delivery tasks with a snapshot that makes them due at once.
  std::vector<std::string> deliver_all() {
    // Idle of 60,000 ms makes each delivery due on its first check, so running the tasks shows
    // them without sleeping.
    record_activity(0, 60'000, false);
    runtime.run_all();
    std::vector<std::string> bodies;
    for (const auto& shown : notifier.shown()) bodies.push_back(shown.body);
    return bodies;
  }
};

// A success returns the 30,000 ms base wait. The request carries the cached access token and the
// anon key, has no body, and goes over a single client.
TEST(InterventionPoller, RequestFormAndOneClient) {
  PollerRig rig;
  auto poller = rig.make();
  rig.http.respond(200, "[]");
  EXPECT_EQ(poller.poll_once(), 30'000);
  ASSERT_EQ(rig.http.requests().size(), 1u);
  const HttpRequest r = rig.http.requests()[0];
  EXPECT_EQ(r.method, HttpMethod::Get);
  EXPECT_EQ(r.url, kPollUrl);
  EXPECT_EQ(r.headers, (std::vector<HttpHeader>{{"Authorization", "Bearer tok"}, {"apikey", "anon"}}));
  EXPECT_FALSE(r.body);
  EXPECT_EQ(rig.http.clients_created(), 1u);
}

// The first good reply only primes the poller: all three ids are remembered and nothing is
// spawned, so rows already in the log at that poll are not delivered.
TEST(InterventionPoller, FirstSuccessOnlyRemembersThenNewUnansweredRowsAreDeliveredOldestFirst) {
  PollerRig rig;
  auto poller = rig.make();
  rig.http.respond(200, rows({{"c", nullptr}, {"b", nullptr}, {"a", nullptr}}));
  poller.poll_once();
  EXPECT_TRUE(poller.primed());
  EXPECT_EQ(poller.seen_ids(), (std::set<std::string>{"a", "b", "c"}));
  EXPECT_EQ(rig.runtime.pending(), 0u);

  // Newest first: e, then an answered d, then the three already seen.
  rig.http.respond(200,
                   rows({{"f", nullptr}, {"e", nullptr}, {"d", "done"}, {"c", nullptr}, {"b", nullptr}}));
  poller.poll_once();
  EXPECT_EQ(poller.seen_ids().size(), 6u);
  // f and e are new and unanswered, so two tasks are spawned. d is answered and only remembered,
  // making six seen ids.
  EXPECT_EQ(rig.runtime.pending(), 2u);
  // e comes before f although the reply lists f first, so delivery runs oldest first.
  EXPECT_EQ(rig.deliver_all(), (std::vector<std::string>{"msg e", "msg f"}));

  // Seen rows are never delivered again, whatever their feedback becomes.
  rig.http.respond(200, rows({{"f", nullptr}, {"e", nullptr}, {"d", nullptr}}));
  // d has lost its feedback but was already seen, so nothing is spawned.
  poller.poll_once();
  EXPECT_EQ(rig.runtime.pending(), 0u);
}

// One row with a numeric id fails the reply. Nothing is remembered, the poller stays unprimed, and
// the single failure doubles the wait to 60,000 ms.
TEST(InterventionPoller, ABadReplyRemembersNothingAndCountsAFailure) {
  PollerRig rig;
  auto poller = rig.make();
  rig.http.respond(200, R"([{"id":"a","message_text":"m"},{"id":7,"message_text":"m"}])");
  EXPECT_EQ(poller.poll_once(), 60'000);
  EXPECT_EQ(poller.failures(), 1u);
  EXPECT_TRUE(poller.seen_ids().empty());
  EXPECT_FALSE(poller.primed());
  EXPECT_EQ(rig.lines(), std::vector<std::string>{
                             "pemo: poll intervention_log: error decoding response body (tentativo 1)"});
}

// Each case gets a fresh rig, so the line names attempt 1.
TEST(InterventionPoller, FailureTexts) {
  struct Case {
    int status;  // 0: no response; -1: a body that broke off
    const char* body;
    std::string text;
  };
  const Case cases[] = {
      {401, "", "GET intervention_log: 401 Unauthorized"},
      {500, "[]", "GET intervention_log: 500 Internal Server Error"},
      {200, R"({"rows":[]})", "error decoding response body"},
      {0, "", "error sending request for url (" + kPollUrl + ")"},
      {-1, "", "connessione interrotta"},
  };
  for (const auto& c : cases) {
    PollerRig rig;
    auto poller = rig.make();
    if (c.status == 0) {
      rig.http.fail_to_send();
    } else if (c.status < 0) {
      rig.http.respond_broken(200, "connessione interrotta");
    } else {
      rig.http.respond(c.status, c.body);
    }
    poller.poll_once();
    EXPECT_EQ(rig.lines(),
              std::vector<std::string>{"pemo: poll intervention_log: " + c.text + " (tentativo 1)"});
  }
}

// Five 503 replies grow the wait to 60,000, 120,000, 240,000, 480,000 and then the 900,000 cap,
// and the first success resets it to 30,000. The fake clock throws Stop once seven sleeps are
// recorded, which ends the loop after eight polls. Only the first three failures write a line.
TEST(InterventionPoller, BacksOffAfterFailuresAndReturnsToThirtySeconds) {
  PollerRig rig;
  for (int i = 0; i < 5; ++i) rig.http.respond(503);
  for (int i = 0; i < 3; ++i) rig.http.respond(200, "[]");
  rig.clock.stop_after_sleeps(7);  // eight polls
  EXPECT_THROW(run_intervention_poller(rig.ctx, kBase, "anon"), FakeClock::Stop);
  EXPECT_EQ(rig.clock.sleeps(),
            (std::vector<std::int64_t>{60'000, 120'000, 240'000, 480'000, 900'000, 30'000, 30'000}));
  const std::string line = "pemo: poll intervention_log: GET intervention_log: 503 Service Unavailable";
  EXPECT_EQ(rig.lines(), (std::vector<std::string>{line + " (tentativo 1)", line + " (tentativo 2)",
                                                   line + " (tentativo 3)"}));
}

// Without a session the poll sends nothing, adds no failure and keeps the 60,000 ms wait from the
// earlier 500.
TEST(InterventionPoller, WithoutASessionNoRequestAndTheIntervalStays) {
  PollerRig rig;
  auto poller = rig.make();
  rig.http.respond(500);
  EXPECT_EQ(poller.poll_once(), 60'000);
  clear_cached_session();
  EXPECT_EQ(poller.poll_once(), 60'000);
  EXPECT_EQ(poller.failures(), 1u);
  EXPECT_EQ(rig.http.requests().size(), 1u);

  // A stored session is found (and cached) before the next poll.
  rig.store.put("pemo", "session", R"({"access_token":"stored","refresh_token":"r"})");
  rig.http.respond(200, "[]");
  // With the session found, the success resets the wait to 30,000 ms, and the stored access token
  // authorizes the request.
  EXPECT_EQ(poller.poll_once(), 30'000);
  EXPECT_EQ(rig.http.requests().back().headers[0].value, "Bearer stored");
  EXPECT_EQ(cached_session(), (SessionTokens{"stored", "r"}));
}

}  // namespace
}  // namespace pemo
