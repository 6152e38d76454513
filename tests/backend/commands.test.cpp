/*
 * Checks the backend commands through BackendHarness: each command name with its JSON arguments
 * must produce exactly one HTTP request with a fixed method, URL, header list and body, and its
 * reply or failure must read as fixed text. The table kRequests drives the request, failure-status
 * and no-session tests; the other tests cover argument validation, status codes outside 2xx, reply
 * decoding, transport failures, the link code's type and exact name matching. Each case builds a
 * fresh harness, so queued replies, recorded steps and client counts never carry over between
 * cases.
 */
#include <gtest/gtest.h>

#include "backend/harness.hpp"

namespace pemo::testing {
namespace {

using nlohmann::json;

// The bearer value the requests are expected to carry for the harness's stored session.
const HttpHeader kAuth{"Authorization", "Bearer tok-123"};
// The anonymous key as the harness configures it by default; BlankKeyIsSentAsAnEmptyApikey shows
// an empty key still yields the header.
const HttpHeader kKey{"apikey", "anon-key"};
const HttpHeader kJson{"Content-Type", "application/json"};
// Only the prompt-stats upsert sends Prefer, asking the server to merge rows that collide on their
// key rather than reject them.
const HttpHeader kPrefer{"Prefer", "resolution=merge-duplicates"};
// The header lists are compared as vectors, so order counts: Authorization, apikey, then Prefer
// where present, then Content-Type. kPlain goes with requests that send no body, kWithBody and
// kUpsert with JSON bodies.
const std::vector<HttpHeader> kPlain{kAuth, kKey};
const std::vector<HttpHeader> kWithBody{kAuth, kKey, kJson};
const std::vector<HttpHeader> kUpsert{kAuth, kKey, kPrefer, kJson};
constexpr auto GET = HttpMethod::Get;
constexpr auto POST = HttpMethod::Post;
constexpr auto DELETE = HttpMethod::Delete;

// One command call and the request it must yield; path is appended to the base URL once its
// trailing slashes are gone.
struct RequestCase {
  std::string what;
  std::string command;
  json args;
  HttpMethod method;
  std::string path;
  std::vector<HttpHeader> headers;
  // nullopt means no body at all, which is not the same as an empty string: the GETs, logout and
  // erase, and DELETEs without an id, send none.
  std::optional<std::string> body;
  std::string label;  // status label; empty where statuses are ignored
  // The 200 reply body in the success test; null suits most commands, while the link-code and
  // erase rows supply the reply shape their command accepts.
  std::string ok_body = "null";
};

// One row per endpoint and per body form the commands must produce.
const std::vector<RequestCase> kRequests = {
    {"wellbeing default", "get_wellbeing", json::object(), POST, "/rest/v1/rpc/get_own_wellbeing", kWithBody,
     R"({"p_trend_count":200})", "POST /rpc/get_own_wellbeing"},
    {"wellbeing null count",
     "get_wellbeing",
     {{"trendCount", nullptr}},
     POST,
     "/rest/v1/rpc/get_own_wellbeing",
     kWithBody,
     R"({"p_trend_count":200})",
     "POST /rpc/get_own_wellbeing"},
    {"wellbeing 1",
     "get_wellbeing",
     {{"trendCount", 1}},
     POST,
     "/rest/v1/rpc/get_own_wellbeing",
     kWithBody,
     R"({"p_trend_count":1})",
     "POST /rpc/get_own_wellbeing"},
    {"wellbeing 2000",
     "get_wellbeing",
     {{"trendCount", 2000}},
     POST,
     "/rest/v1/rpc/get_own_wellbeing",
     kWithBody,
     R"({"p_trend_count":2000})",
     "POST /rpc/get_own_wellbeing"},
    {"wellbeing 0",
     "get_wellbeing",
     {{"trendCount", 0}},
     POST,
     "/rest/v1/rpc/get_own_wellbeing",
     kWithBody,
     R"({"p_trend_count":0})",
     "POST /rpc/get_own_wellbeing"},
    {"daily unchecked",
     "get_daily_wellbeing",
     {{"to", "2025-01-01"}, {"from", ""}},
     POST,
     "/rest/v1/rpc/get_own_daily_wellbeing",
     kWithBody,
     R"({"p_from":"","p_to":"2025-01-01"})",
     "POST /rpc/get_own_daily_wellbeing"},
    {"device states", "get_device_states", json::object(), POST, "/rest/v1/rpc/get_own_device_states",
     kWithBody, "{}", "POST /rpc/get_own_device_states"},
    {"learning state", "get_learning_state", json::object(), GET, "/functions/v1/learning-state", kPlain,
     std::nullopt, "GET /learning-state"},
    {"quality", "get_intervention_quality", json::object(), GET, "/functions/v1/intervention-quality?days=30",
     kPlain, std::nullopt, "GET /intervention-quality"},
    {"action",
     "intervention_action",
     {{"interventionId", "42"}, {"action", "done"}},
     POST,
     "/functions/v1/intervention-action",
     kWithBody,
     R"({"action":"done","intervention_id":"42"})",
     "POST /intervention-action"},
    {"action empty id",
     "intervention_action",
     {{"action", "help"}, {"interventionId", ""}},
     POST,
     "/functions/v1/intervention-action",
     kWithBody,
     R"({"action":"help","intervention_id":""})",
     "POST /intervention-action"},
    {"dnd off",
     "set_dnd_meetings",
     {{"on", false}},
     POST,
     "/rest/v1/rpc/set_dnd_meetings",
     kWithBody,
     R"({"p_on":false})",
     "POST set_dnd_meetings"},
    {"link code", "create_channel_link_code", json::object(), POST, "/rest/v1/rpc/create_channel_link_code",
     kWithBody, R"({"p_provider":"teams"})", "POST create_channel_link_code", R"("ABC")"},
    {"feedback minimal",
     "submit_feedback",
     {{"kind", "end_of_day"}, {"capturedAt", "2025-03-01T18:00:00Z"}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"2025-03-01T18:00:00Z","kind":"end_of_day"})",
     "POST /feedback"},
    {"feedback declared order",
     "submit_feedback",
     {{"selfInitiated", true},
      {"variant", "breathing_v1"},
      {"agreed", false},
      {"kind", "momentary"},
      {"capturedAt", "t"}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"momentary","agreed":false,"variant":"breathing_v1","self_initiated":true})",
     "POST /feedback"},
    {"feedback load and weight",
     "submit_feedback",
     {{"labelWeight", 0.5}, {"perceivedLoad", 2}, {"kind", "end_of_day"}, {"capturedAt", "t"}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"end_of_day","perceived_load":2,"label_weight":0.5})",
     "POST /feedback"},
    {"feedback nulls left out",
     "submit_feedback",
     {{"capturedAt", "t"},
      {"kind", "k"},
      {"perceivedLoad", nullptr},
      {"interventionId", nullptr},
      {"agreed", nullptr},
      {"note", nullptr},
      {"labelWeight", nullptr},
      {"variant", nullptr},
      {"selfInitiated", nullptr}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"k"})",
     "POST /feedback"},
    {"feedback all members",
     "submit_feedback",
     {{"capturedAt", "t"},
      {"kind", "k"},
      {"perceivedLoad", 255},
      {"interventionId", "9"},
      {"agreed", true},
      {"note", "n"},
      {"labelWeight", 1},
      {"variant", "v"},
      {"selfInitiated", false}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"k","perceived_load":255,"intervention_id":"9","agreed":true,"note":"n","label_weight":1.0,"variant":"v","self_initiated":false})",
     "POST /feedback"},
    {"feedback note escaping",
     "submit_feedback",
     {{"capturedAt", "t"}, {"kind", "k"}, {"note", "say \"hi\"\\\nèß日本\x01/"}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"k","note":"say \"hi\"\\\nèß日本\u0001/"})",
     "POST /feedback"},
    {"feedback shortest weight",
     "submit_feedback",
     {{"capturedAt", "t"}, {"kind", "k"}, {"labelWeight", 0.1 + 0.2}},
     POST,
     "/functions/v1/feedback",
     kWithBody,
     R"({"captured_at":"t","kind":"k","label_weight":0.30000000000000004})",
     "POST /feedback"},
    {"prompt stats empty",
     "sync_prompt_stats",
     {{"rows", json::array()}},
     POST,
     "/rest/v1/prompt_stats_weekly",
     kUpsert,
     "[]",
     "POST prompt_stats_weekly"},
    {"prompt stats object",
     "sync_prompt_stats",
     {{"rows", {{{"shown", 5}, {"iso_week", "2025-W07"}, {"answered", 7}, {"extra", "x"}}}}},
     POST,
     "/rest/v1/prompt_stats_weekly",
     kUpsert,
     R"([{"answered":7,"iso_week":"2025-W07","shown":5,"surface":"desktop"}])",
     "POST prompt_stats_weekly"},
    {"prompt stats array form and repeats",
     "sync_prompt_stats",
     {{"rows",
       {json::array({"2025-W07", 5, 7}),
        {{"iso_week", "2025-W07"}, {"shown", 4294967295u}, {"answered", 0}}}}},
     POST,
     "/rest/v1/prompt_stats_weekly",
     kUpsert,
     R"([{"answered":7,"iso_week":"2025-W07","shown":5,"surface":"desktop"},{"answered":0,"iso_week":"2025-W07","shown":4294967295,"surface":"desktop"}])",
     "POST prompt_stats_weekly"},
    {"day report empty date",
     "get_day_report",
     {{"date", ""}},
     GET,
     "/functions/v1/day-report?date=",
     kPlain,
     std::nullopt,
     "GET /day-report"},
    {"day review negative offset",
     "get_day_review",
     {{"tzOffset", -300}, {"date", "2025-03-01"}},
     GET,
     "/functions/v1/day-review?date=2025-03-01&tz_offset=-300",
     kPlain,
     std::nullopt,
     "GET /day-review"},
    {"day review positive offset",
     "get_day_review",
     {{"date", "2025-03-01"}, {"tzOffset", 120}},
     GET,
     "/functions/v1/day-review?date=2025-03-01&tz_offset=120",
     kPlain,
     std::nullopt,
     "GET /day-review"},
    {"answer episode only",
     "submit_day_review_answer",
     {{"episodeId", "e1"}},
     POST,
     "/functions/v1/day-review-answer",
     kWithBody,
     R"({"episode_id":"e1"})",
     "POST /day-review-answer"},
    {"answer free text",
     "submit_day_review_answer",
     {{"freeText", "stanco"}, {"optionId", nullptr}, {"episodeId", "e1"}},
     POST,
     "/functions/v1/day-review-answer",
     kWithBody,
     R"({"episode_id":"e1","free_text":"stanco"})",
     "POST /day-review-answer"},
    {"answer both",
     "submit_day_review_answer",
     {{"freeText", ""}, {"optionId", "o2"}, {"episodeId", "e1"}},
     POST,
     "/functions/v1/day-review-answer",
     kWithBody,
     R"({"episode_id":"e1","option_id":"o2","free_text":""})",
     "POST /day-review-answer"},
    {"calendar status", "get_calendar_status", json::object(), GET, "/functions/v1/calendar-feed", kPlain,
     std::nullopt, "GET /calendar-feed"},
    {"save feed unchecked",
     "save_calendar_feed",
     {{"feedUrl", "not a url"}},
     POST,
     "/functions/v1/calendar-feed",
     kWithBody,
     R"({"feed_url":"not a url"})",
     "POST /calendar-feed"},
    {"remove feed without id", "remove_calendar_feed", json::object(), DELETE, "/functions/v1/calendar-feed",
     kPlain, std::nullopt, "DELETE /calendar-feed"},
    {"remove feed null id",
     "remove_calendar_feed",
     {{"feedId", nullptr}},
     DELETE,
     "/functions/v1/calendar-feed",
     kPlain,
     std::nullopt,
     "DELETE /calendar-feed"},
    {"remove feed empty id",
     "remove_calendar_feed",
     {{"feedId", ""}},
     DELETE,
     "/functions/v1/calendar-feed",
     kWithBody,
     R"({"id":""})",
     "DELETE /calendar-feed"},
    {"disconnect microsoft",
     "disconnect_calendar_provider",
     {{"provider", "microsoft"}},
     DELETE,
     "/functions/v1/calendar-feed",
     kWithBody,
     R"({"provider":"microsoft"})",
     "DELETE /calendar-feed"},
    {"disconnect google",
     "disconnect_calendar_provider",
     {{"provider", "google"}},
     DELETE,
     "/functions/v1/calendar-feed",
     kWithBody,
     R"({"provider":"google"})",
     "DELETE /calendar-feed"},
    {"source status", "get_calendar_source_status", json::object(), GET,
     "/rest/v1/calendar_source_status?select=source,status,status_since&status=neq.ok", kPlain, std::nullopt,
     "GET calendar_source_status"},
    {"logout", "clear_session", json::object(), POST, "/auth/v1/logout", kPlain, std::nullopt, ""},
    {"erase", "erase_my_data", json::object(), POST, "/functions/v1/erase-my-data", kPlain, std::nullopt,
     "POST /erase-my-data failed", R"({"deleted":true})"},
};

// Runs every table row with a 200 reply and checks the single request byte for byte.
TEST(BackendCommands, EachEndpointGetsItsMethodUrlHeadersAndBody) {
  for (const auto& c : kRequests) {
    SCOPED_TRACE(c.what);
    BackendHarness h;
    h.config.supabase_url = "https://proj.example.test///";
    // Gives ok_body so the link-code row gets a JSON string and the erase row an object, which
    // their commands need to succeed.
    h.http.respond(200, c.ok_body);
    const auto reply = h.run(c.command, c.args);
    ASSERT_TRUE(reply) << reply.error();
    const auto sent = h.http.requests();
    // Exactly one request per command: no retry or extra call reaches the fake client.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, c.method);
    EXPECT_EQ(sent[0].url, "https://proj.example.test" + c.path);
    EXPECT_EQ(sent[0].headers, c.headers);
    EXPECT_EQ(sent[0].body, c.body);
    // One HTTP client per command run; the argument-error test expects none.
    EXPECT_EQ(h.http.clients_created(), 1u);
  }
}

// A 404 whose body carries the server's message must fail with the row's label, the code and the
// standard reason phrase, never the server's words. Rows with an empty label (logout) are skipped,
// since their status is not checked.
TEST(BackendCommands, AFailedStatusReadsLabelCodeAndFixedReasonPhrase) {
  for (const auto& c : kRequests) {
    if (c.label.empty()) continue;
    SCOPED_TRACE(c.what);
    BackendHarness h;
    h.http.respond(404, R"({"message":"the server's own words"})");
    const auto reply = h.run(c.command, c.args);
    ASSERT_FALSE(reply);
    // The erase row's label already ends in "failed", so its text reads "POST /erase-my-data
    // failed: 404 Not Found".
    EXPECT_EQ(reply.error(), c.label + ": 404 Not Found");
  }
}

// Only 200 through 299 count as success: 199 and 300 fail like 4xx and 5xx, and a code with no
// standard phrase, such as 199 or 599, reads "<unknown status code>". 203 and 299 succeed with the
// "{}" body.
TEST(BackendCommands, StatusCodesOutsideTheSuccessRange) {
  struct Case {
    int status;
    std::string command;
    json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {409, "sync_prompt_stats", {{"rows", json::array()}}, "POST prompt_stats_weekly: 409 Conflict"},
      {599, "get_learning_state", {}, "GET /learning-state: 599 <unknown status code>"},
      {401, "set_dnd_meetings", {{"on", true}}, "POST set_dnd_meetings: 401 Unauthorized"},
      {199, "get_day_report", {{"date", "d"}}, "GET /day-report: 199 <unknown status code>"},
      {300, "get_calendar_status", {}, "GET /calendar-feed: 300 Multiple Choices"},
      {203, "get_learning_state", {}, ""},
      {299, "get_learning_state", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    BackendHarness h;
    h.http.respond(c.status, "{}");
    const auto reply = h.run(c.command, c.args);
    // An empty expected error stands for success, because a successful reply maps to empty text
    // here.
    EXPECT_EQ(reply ? "" : reply.error(), c.error);
  }
}

// Argument checking runs first: even with no stored session, a bad argument yields its own error,
// no step is recorded and no client is made.
TEST(BackendCommands, ArgumentErrorsComeBeforeAnyLockTokenOrRequest) {
  struct Case {
    std::string command;
    json args;
    std::string error;
  };
  // Suffix shared by the u32 cases: trendCount and the prompt rows' counts take unsigned 32-bit
  // values, so 4294967295 passes in kRequests while 4294967296 (2^32) and -1 are invalid values
  // and 1.5 an invalid type.
  const std::string u32 = ", expected u32";
  // Errors name the camelCase key and the command, with separate wording for a missing key, a
  // wrong JSON type and an out-of-range integer; a whole float such as 5.0 is still a wrong type.
  // With several bad keys, the one checked first in the command's own order is reported: from
  // before to, agreed before labelWeight, date before tzOffset. perceivedLoad is u8 (255 passes,
  // 256 fails) and tzOffset i32 (2147483648 fails). A provider must be exactly "microsoft" or
  // "google": case and spaces make it invalid.
  const std::vector<Case> cases = {
      {"get_wellbeing",
       {{"trendCount", 4294967296}},
       "invalid args `trendCount` for command `get_wellbeing`: invalid value: integer `4294967296`" + u32},
      {"get_wellbeing",
       {{"trendCount", -1}},
       "invalid args `trendCount` for command `get_wellbeing`: invalid value: integer `-1`" + u32},
      {"get_wellbeing",
       {{"trendCount", 1.5}},
       "invalid args `trendCount` for command `get_wellbeing`: invalid type: floating point `1.5`" + u32},
      {"get_daily_wellbeing",
       {{"to", "x"}},
       "invalid args `from` for command `get_daily_wellbeing`: command get_daily_wellbeing missing required "
       "key from"},
      {"get_daily_wellbeing",
       {{"from", "x"}, {"to", nullptr}},
       "invalid args `to` for command `get_daily_wellbeing`: invalid type: null, expected a string"},
      {"intervention_action",
       {{"action", "done"}},
       "invalid args `interventionId` for command `intervention_action`: command intervention_action missing "
       "required key interventionId"},
      {"set_dnd_meetings",
       {{"on", "true"}},
       "invalid args `on` for command `set_dnd_meetings`: invalid type: string \"true\", expected a boolean"},
      {"set_dnd_meetings",
       {{"on", 1}},
       "invalid args `on` for command `set_dnd_meetings`: invalid type: integer `1`, expected a boolean"},
      {"submit_feedback",
       {{"kind", "k"}},
       "invalid args `capturedAt` for command `submit_feedback`: command submit_feedback missing required "
       "key "
       "capturedAt"},
      {"submit_feedback",
       {{"capturedAt", "t"}},
       "invalid args `kind` for command `submit_feedback`: command submit_feedback missing required key "
       "kind"},
      {"submit_feedback",
       {{"capturedAt", "t"}, {"kind", "k"}, {"perceivedLoad", 256}},
       "invalid args `perceivedLoad` for command `submit_feedback`: invalid value: integer `256`, expected "
       "u8"},
      {"submit_feedback",
       {{"capturedAt", "t"}, {"kind", "k"}, {"perceivedLoad", -1}},
       "invalid args `perceivedLoad` for command `submit_feedback`: invalid value: integer `-1`, expected "
       "u8"},
      {"submit_feedback",
       {{"capturedAt", "t"}, {"kind", "k"}, {"perceivedLoad", 1.5}},
       "invalid args `perceivedLoad` for command `submit_feedback`: invalid type: floating point `1.5`, "
       "expected u8"},
      {"submit_feedback",
       {{"capturedAt", "t"}, {"kind", "k"}, {"agreed", "true"}, {"labelWeight", "x"}},
       "invalid args `agreed` for command `submit_feedback`: invalid type: string \"true\", expected a "
       "boolean"},
      {"sync_prompt_stats", json::object(),
       "invalid args `rows` for command `sync_prompt_stats`: command sync_prompt_stats missing required key "
       "rows"},
      {"sync_prompt_stats",
       {{"rows", nullptr}},
       "invalid args `rows` for command `sync_prompt_stats`: invalid type: null, expected a sequence"},
      {"sync_prompt_stats",
       {{"rows", {{{"iso_week", "w"}, {"shown", 5.0}, {"answered", 1}}}}},
       "invalid args `rows` for command `sync_prompt_stats`: invalid type: floating point `5.0`" + u32},
      {"get_day_review",
       {{"date", "d"}, {"tzOffset", 1.5}},
       "invalid args `tzOffset` for command `get_day_review`: invalid type: floating point `1.5`, expected "
       "i32"},
      {"get_day_review",
       {{"date", "d"}, {"tzOffset", 2147483648}},
       "invalid args `tzOffset` for command `get_day_review`: invalid value: integer `2147483648`, expected "
       "i32"},
      {"get_day_review",
       {{"date", "d"}},
       "invalid args `tzOffset` for command `get_day_review`: command get_day_review missing required key "
       "tzOffset"},
      {"get_day_review",
       {{"tzOffset", "x"}},
       "invalid args `date` for command `get_day_review`: command get_day_review missing required key date"},
      {"submit_day_review_answer",
       {{"episodeId", "e"}, {"optionId", 5}},
       "invalid args `optionId` for command `submit_day_review_answer`: invalid type: integer `5`, expected "
       "a "
       "string"},
      {"remove_calendar_feed",
       {{"feedId", 5}},
       "invalid args `feedId` for command `remove_calendar_feed`: invalid type: integer `5`, expected a "
       "string"},
      {"save_calendar_feed", json::object(),
       "invalid args `feedUrl` for command `save_calendar_feed`: command save_calendar_feed missing required "
       "key "
       "feedUrl"},
      {"disconnect_calendar_provider", json::object(),
       "invalid args `provider` for command `disconnect_calendar_provider`: command "
       "disconnect_calendar_provider "
       "missing required key provider"},
      {"disconnect_calendar_provider", {{"provider", "Google"}}, "provider non valido"},
      {"disconnect_calendar_provider", {{"provider", " google"}}, "provider non valido"},
      {"disconnect_calendar_provider", {{"provider", "microsoft "}}, "provider non valido"},
      {"disconnect_calendar_provider", {{"provider", "outlook"}}, "provider non valido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    BackendHarness h;
    h.stored_token.reset();  // the argument error wins even without a session
    const auto reply = h.run(c.command, c.args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    // The step list stays empty: not even the configuration copy happens before the arguments are
    // checked.
    EXPECT_TRUE(h.steps.empty());
    EXPECT_EQ(h.http.clients_created(), 0u);
  }
}

// Every table command except logout needs a stored token: without one it fails with the fixed
// Italian message after copying the configuration and asking for the token, before any client
// exists.
TEST(BackendCommands, WithoutASessionNothingIsSent) {
  for (const auto& c : kRequests) {
    if (c.command == "clear_session") continue;
    SCOPED_TRACE(c.what);
    BackendHarness h;
    h.stored_token.reset();
    const auto reply = h.run(c.command, c.args);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Nessuna sessione attiva");
    // The configuration copy comes before the token lookup, and nothing is recorded after the
    // lookup fails.
    EXPECT_EQ(h.steps, (std::vector<std::string>{"copy_config", "access_token"}));
    EXPECT_EQ(h.http.clients_created(), 0u);
  }
}

// An empty anon key is no error: the apikey header is still sent after Authorization, with an
// empty value.
TEST(BackendCommands, BlankKeyIsSentAsAnEmptyApikey) {
  BackendHarness h;
  h.config.supabase_anon_key = "";
  h.http.respond(200, "{}");
  ASSERT_TRUE(h.run("get_learning_state"));
  EXPECT_EQ(h.http.requests()[0].headers, (std::vector<HttpHeader>{kAuth, {"apikey", ""}}));
}

// A decoded reply comes back as a JSON value equal to the body's, so the body's key order does not
// matter and surrounding white space is accepted; an empty body (even with 204), non-JSON text or
// two values all fail with the one decoding message.
TEST(BackendCommands, JsonRepliesAreHandedBackUnchangedOrFailToDecode) {
  struct Case {
    std::string what;
    int status;
    std::string body;
    std::optional<json> reply;  // none: "error decoding response body"
  };
  const std::vector<Case> cases = {
      {"array", 200, R"([{"focus_index":0.5,"trend":[]}])",
       json::parse(R"([{"focus_index":0.5,"trend":[]}])")},
      {"object", 201, R"({"b":1,"a":[null]})", json::parse(R"({"a":[null],"b":1})")},
      {"number with white space", 200, " \n42 ", json(42)},
      {"null", 200, "null", json(nullptr)},
      {"empty 204", 204, "", std::nullopt},
      {"not json", 200, "<html>ok</html>", std::nullopt},
      {"two values", 200, "{} {}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackendHarness h;
    h.http.respond(c.status, c.body);
    // This command hands back whatever JSON the server returned, which makes it the probe for
    // decoding.
    const auto reply = h.run("submit_day_review_answer", {{"episodeId", "e"}});
    if (c.reply) {
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, *c.reply);
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "error decoding response body");
    }
  }
}

// These three commands answer null whatever came back: both a non-JSON 200 body and a 204 whose
// body cannot be read give success.
TEST(BackendCommands, NullRepliesIgnoreTheBody) {
  for (const std::string command : {"intervention_action", "set_dnd_meetings", "sync_prompt_stats"}) {
    SCOPED_TRACE(command);
    // One argument object serves all three commands; each reads its own keys and ignores the
    // others.
    const json args = {{"action", "done"}, {"interventionId", "1"}, {"on", true}, {"rows", json::array()}};
    BackendHarness h;
    h.http.respond(200, "not json");
    h.http.respond_broken(204, "error decoding response body");
    for (int i = 0; i < 2; ++i) {
      const auto reply = h.run(command, args);
      ASSERT_TRUE(reply) << reply.error();
      EXPECT_EQ(*reply, json(nullptr));
    }
  }
}

// A failed send reports the client's text, naming the full URL with its query and leaving the
// bearer token out; a body that cannot be read reports the client's decoding text.
TEST(BackendCommands, TransportFailuresAreTheClientsTextWithoutTheToken) {
  BackendHarness h;
  h.http.fail_to_send();
  h.http.respond_broken(200, "error decoding response body");
  auto reply = h.run("get_day_review", {{"date", "2025-03-01"}, {"tzOffset", 0}});
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(),
            "error sending request for url "
            "(https://proj.example.test/functions/v1/day-review?date=2025-03-01&tz_offset=0)");
  reply = h.run("get_calendar_status");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "error decoding response body");
}

// create_channel_link_code accepts only a JSON string reply and returns it as it is, trailing
// space and empty text included; any other JSON type gets the Italian invalid-code message, and an
// empty body already fails at decoding.
TEST(BackendCommands, LinkCodeMustBeAJsonString) {
  struct Case {
    std::string body;
    std::string outcome;  // the code, or the error text
    bool ok;
  };
  const std::vector<Case> cases = {
      {R"("K7-PQ2 ")", "K7-PQ2 ", true},
      {R"("")", "", true},
      {"null", "codice non valido nella risposta", false},
      {"42", "codice non valido nella risposta", false},
      {R"({"code":"K7"})", "codice non valido nella risposta", false},
      {R"(["K7"])", "codice non valido nella risposta", false},
      {"true", "codice non valido nella risposta", false},
      {"", "error decoding response body", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    BackendHarness h;
    h.http.respond(200, c.body);
    const auto reply = h.run("create_channel_link_code");
    ASSERT_EQ(bool(reply), c.ok);
    // Both outcomes are compared as JSON strings, so one expression covers the code and the error
    // text.
    EXPECT_EQ(c.ok ? *reply : json(reply.error()), json(c.outcome));
  }
}

// is_backend_command matches byte for byte: other case, surrounding spaces, camelCase spellings
// and get_config are rejected, and running an unknown name fails with "Command <name> not found".
TEST(BackendCommands, NamesMatchExactly) {
  EXPECT_TRUE(is_backend_command("get_wellbeing"));
  EXPECT_TRUE(is_backend_command("disconnect_calendar_provider"));
  EXPECT_TRUE(is_backend_command("erase_my_data"));
  for (const char* name :
       {"Get_wellbeing", " get_wellbeing", "get_wellbeing ", "getWellbeing", "get_config", ""}) {
    EXPECT_FALSE(is_backend_command(name)) << name;
  }
  BackendHarness h;
  const auto reply = h.run("getWellbeing");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Command getWellbeing not found");
}

}  // namespace
}  // namespace pemo::testing
