/*
 * Drives the backend's data endpoints through DataTest, which logs in as the demo account in SetUp
 * and sends every get and post with that access token. The tests upload state samples and read
 * them back as wellbeing, daily and per-device summaries. They insert intervention rows through
 * the admin path and query them with filters, then answer them with actions and feedback and check
 * the quality statistics. Further cases cover learning state, day reports and reviews, prompt
 * statistics upserts, calendar feeds, age attestation, erasure and reset, routing errors, public
 * storage objects and the data file. Each test gets a fresh fixture and so a fresh backend.
 */
#include <unistd.h>

#include <fstream>

#include "standin/backend_fixture.hpp"

namespace pemo::standin {
namespace {

// The query the intervention poller sends: three columns, newest first, at most 20 rows.
constexpr const char* kPollTarget =
    "/rest/v1/intervention_log?select=id,message_text,feedback&order=created_at.desc&limit=20";

class DataTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // Only the access token is kept; the refresh token from this login is dropped.
    token_ = login().access;
  }
  Reply get(const std::string& target) { return call("GET", target, "", token_); }
  Reply post(const std::string& target, const std::string& body,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    return call("POST", target, body, token_, std::move(headers));
  }
  std::string token_;
};

TEST_F(DataTest, StateUploadsFeedTheWellbeingSummaryNewestFirst) {
  // With no uploads the RPC returns an empty array, not a summary filled with zeros.
  EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":200})")),
            nlohmann::json::array());
  ASSERT_EQ(upload(token_, "dev-a", 0.8, 0.2, 0.1, "2025-01-01T09:00:00.000Z").status, 201);
  ASSERT_EQ(upload(token_, "dev-a", 0.6, 0.9, 0.1, "2025-01-01T09:01:00.000Z").status, 201);
  // dev-b's captured time is earlier than both dev-a samples, so it sorts last in the trend even
  // though it was uploaded last.
  ASSERT_EQ(upload(token_, "dev-b", 0.4, 0.5, 0.3, "2025-01-01T08:59:00.000Z").status, 201);

  const auto all = json(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":2000})"));
  ASSERT_EQ(all.size(), 1u);
  const auto& summary = all[0];
  // The latest sample of each device: dev-a (0.9 stress) and dev-b (0.5).
  EXPECT_DOUBLE_EQ(summary["stress_index"].get<double>(), 0.7);
  // Focus uses the same two latest samples: dev-a's 0.6 and dev-b's 0.4 average to 0.5.
  EXPECT_DOUBLE_EQ(summary["focus_index"].get<double>(), 0.5);
  EXPECT_EQ(summary["wellbeing_band"], "a_rischio");
  EXPECT_EQ(summary["is_at_risk"], true);
  const auto& trend = summary["trend"];
  // The trend holds every sample rather than one per device, ordered by captured_at, newest first.
  ASSERT_EQ(trend.size(), 3u);
  EXPECT_EQ(trend[0]["recorded_at"], "2025-01-01T09:01:00.000Z");
  EXPECT_EQ(trend[0]["is_at_risk"], true);
  EXPECT_EQ(trend[0]["risk_cause"], "stress");
  EXPECT_EQ(trend[0]["source_type"], "desktop-heuristic");
  EXPECT_EQ(trend[2]["recorded_at"], "2025-01-01T08:59:00.000Z");
  // The 0.5 stress and 0.3 exec sample is not at risk, so the member is absent rather than null.
  EXPECT_FALSE(trend[2].contains("risk_cause"));

  // p_trend_count caps the trend length and 0 gives an empty trend. Without the member, the
  // default still covers all three samples, and a negative count is rejected.
  EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":1})"))[0]["trend"].size(), 1u);
  EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":0})"))[0]["trend"].size(), 0u);
  EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", "{}"))[0]["trend"].size(), 3u);
  EXPECT_EQ(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":-1})").status, 400);
}

TEST_F(DataTest, BandFollowsTheWorseOfStressAndBlock) {
  // All cases use one device, so the summary reflects only the newest upload. The values sit on
  // either side of each boundary: exec 0.69 stays attenzione while 0.7 reaches a_rischio, and
  // stress 0.45 alone is enough for attenzione.
  const struct {
    double stress, exec;
    const char* band;
  } cases[] = {
      {0.1, 0.44, "sereno"}, {0.45, 0.0, "attenzione"}, {0.2, 0.69, "attenzione"}, {0.1, 0.7, "a_rischio"}};
  int minute = 0;
  for (const auto& c : cases) {
    // The single-digit minute keeps the timestamp well formed only up to ten cases; each case gets
    // a later time so it becomes the device's latest sample.
    const std::string at = "2025-01-01T10:0" + std::to_string(minute) + ":00Z";
    ++minute;
    ASSERT_EQ(upload(token_, "dev", 0.5, c.stress, c.exec, at).status, 201);
    EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":1})"))[0]["wellbeing_band"],
              c.band)
        << c.stress << " " << c.exec;
  }
}

TEST_F(DataTest, StateUploadRefusesMalformedBodies) {
  // Each body breaks one rule: empty, not an object, focus_index missing, out of range or given as
  // a string, captured_at unparseable or not a string, and a numeric device_id.
  const char* bodies[] = {
      "",
      "[]",
      R"({"stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":"2025-01-01T00:00:00.000Z"})",
      R"({"focus_index":1.5,"stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":"2025-01-01T00:00:00.000Z"})",
      R"({"focus_index":"0.5","stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":"2025-01-01T00:00:00Z"})",
      R"({"focus_index":0.5,"stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":"ieri"})",
      R"({"focus_index":0.5,"stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":5})",
      R"({"focus_index":0.5,"stress_index":0.1,"exec_paralysis_index":0.1,"captured_at":"2025-01-01T00:00:00Z",)"
      R"("device_id":7})",
  };
  for (const char* body : bodies) {
    const Reply r = post("/functions/v1/state", body);
    EXPECT_EQ(r.status, 400) << body;
    // Rejections carry a JSON object with a string error member, not only a status code.
    EXPECT_TRUE(json(r)["error"].is_string()) << body;
  }
  // Whole numbers, a missing device id and null optional members are accepted.
  EXPECT_EQ(
      post(
          "/functions/v1/state",
          R"({"focus_index":0,"stress_index":1,"exec_paralysis_index":0,"captured_at":"2025-01-01T00:00:00Z",)"
          R"("context_adjusted":null,"signals":null})")
          .status,
      201);
}

TEST_F(DataTest, DailyRowsAndDeviceStates) {
  upload(token_, "dev-a", 0.2, 0.8, 0.0, "2025-01-01T09:00:00.000Z");
  // A sample at 23:59:59.999 still counts for its own day, so that day averages two samples: focus
  // (0.2 + 0.4) / 2 = 0.3, stress (0.8 + 0.2) / 2 = 0.5, exec 0.1. Only the 0.8 stress sample
  // counts as at risk.
  upload(token_, "dev-a", 0.4, 0.2, 0.2, "2025-01-01T23:59:59.999Z");
  upload(token_, "dev-b", 0.6, 0.1, 0.1, "2025-01-03T00:00:00.000Z");
  upload(token_, "dev-b", 0.6, 0.1, 0.1, "2025-01-05T00:00:00.000Z");

  // Both bounds are inclusive and days come newest first. The sample two days after the upper
  // bound is outside the range, and the day in between has no samples, so it has no row.
  const auto days =
      json(post("/rest/v1/rpc/get_own_daily_wellbeing", R"({"p_from":"2025-01-01","p_to":"2025-01-03"})"));
  ASSERT_EQ(days.size(), 2u);
  EXPECT_EQ(days[0]["giorno"], "2025-01-03");
  EXPECT_EQ(days[1]["giorno"], "2025-01-01");
  EXPECT_DOUBLE_EQ(days[1]["focus_medio"].get<double>(), 0.3);
  EXPECT_DOUBLE_EQ(days[1]["stress_medio"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(days[1]["exec_medio"].get<double>(), 0.1);
  EXPECT_EQ(days[1]["campioni"], 2);
  EXPECT_EQ(days[1]["campioni_a_rischio"], 1);
  // A reversed range yields an empty array rather than an error, while an empty or missing bound
  // is a 400.
  EXPECT_EQ(
      json(post("/rest/v1/rpc/get_own_daily_wellbeing", R"({"p_from":"2025-01-04","p_to":"2025-01-02"})")),
      nlohmann::json::array());
  EXPECT_EQ(post("/rest/v1/rpc/get_own_daily_wellbeing", R"({"p_from":"","p_to":"2025-01-02"})").status, 400);
  EXPECT_EQ(post("/rest/v1/rpc/get_own_daily_wellbeing", R"({"p_from":"2025-01-01"})").status, 400);

  // One row per device, most recently updated first, each holding that device's newest sample;
  // dev-a shows 0.4 focus from its later upload.
  const auto devices = json(post("/rest/v1/rpc/get_own_device_states", "{}"));
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]["device_id"], "dev-b");
  EXPECT_EQ(devices[0]["updated_at"], "2025-01-05T00:00:00.000Z");
  EXPECT_EQ(devices[1]["device_id"], "dev-a");
  EXPECT_DOUBLE_EQ(devices[1]["focus_index"].get<double>(), 0.4);
  EXPECT_EQ(devices[1]["source_type"], "desktop-heuristic");
}

TEST_F(DataTest, InterventionLogAnswersThePollersQuery) {
  EXPECT_EQ(json(get(kPollTarget)), nlohmann::json::array());
  // One admin call can insert several rows for the account named by email, and a row may bring its
  // own id and feedback.
  const Reply added =
      admin("POST", "/admin/interventions",
            R"({"email":"demo@pemo.local","rows":[{"message_text":"uno"},{"message_text":"due"},)"
            R"({"message_text":"tre","feedback":"done","id":"fisso"}]})");
  ASSERT_EQ(added.status, 201) << added.body;
  const auto rows = json(get(kPollTarget));
  ASSERT_EQ(rows.size(), 3u);
  // The clock does not move between the three inserts, yet descending order still lists the last
  // inserted row first; select trims each row to the three named members.
  EXPECT_EQ(rows[0], nlohmann::json({{"id", "fisso"}, {"message_text", "tre"}, {"feedback", "done"}}));
  EXPECT_EQ(rows[1]["message_text"], "due");
  EXPECT_TRUE(rows[2]["feedback"].is_null());
  // select=id leaves each row with that single member.
  EXPECT_EQ(json(get("/rest/v1/intervention_log?select=id&order=created_at.asc&limit=1"))[0].size(), 1u);
  // Filters take the operator.value form: is.null matches the two rows without feedback. An
  // unknown column or operator, or a non-numeric limit, is a 400.
  EXPECT_EQ(json(get("/rest/v1/intervention_log?feedback=is.null")).size(), 2u);
  EXPECT_EQ(json(get("/rest/v1/intervention_log?feedback=eq.done")).size(), 1u);
  EXPECT_EQ(get("/rest/v1/intervention_log?select=id,segreto").status, 400);
  EXPECT_EQ(get("/rest/v1/intervention_log?feedback=like.x").status, 400);
  EXPECT_EQ(get("/rest/v1/intervention_log?limit=tanti").status, 400);

  // Reusing an existing id is a 409 conflict, an unknown email is a 404, and a body with neither
  // message_text nor rows is a 400.
  EXPECT_EQ(
      admin("POST", "/admin/interventions", R"({"email":"demo@pemo.local","message_text":"x","id":"fisso"})")
          .status,
      409);
  EXPECT_EQ(
      admin("POST", "/admin/interventions", R"({"email":"nessuno@pemo.local","message_text":"x"})").status,
      404);
  EXPECT_EQ(admin("POST", "/admin/interventions", R"({"email":"demo@pemo.local"})").status, 400);
}

TEST_F(DataTest, InterventionActionAndFeedbackMarkTheRow) {
  admin("POST", "/admin/interventions", R"({"email":"demo@pemo.local","message_text":"pausa?","id":"42"})");
  admin("POST", "/admin/interventions", R"({"email":"demo@pemo.local","message_text":"acqua?","id":"43"})");
  // Moving the clock two minutes after creating the rows makes each answer two minutes late, which
  // gives the median_response_min of 2.0 checked below.
  clock_.advance(120'000);
  const Reply done = post("/functions/v1/intervention-action", R"({"action":"done","intervention_id":"42"})");
  EXPECT_EQ(done.status, 200) << done.body;
  // An unknown intervention id is a 404, while an unknown action or a missing intervention_id is a
  // 400.
  EXPECT_EQ(post("/functions/v1/intervention-action", R"({"action":"done","intervention_id":"99"})").status,
            404);
  EXPECT_EQ(post("/functions/v1/intervention-action", R"({"action":"boh","intervention_id":"42"})").status,
            400);
  EXPECT_EQ(post("/functions/v1/intervention-action", R"({"action":"done"})").status, 400);

  // Members in the order the program writes them, optional ones left out.
  const Reply fb = post("/functions/v1/feedback",
                        R"({"captured_at":"2025-01-01T00:02:00.000Z","kind":"momentary","agreed":false,)"
                        R"("intervention_id":"43"})");
  EXPECT_EQ(fb.status, 201) << fb.body;
  // missed_help needs no intervention id; it is counted in the quality's missed_help, not in
  // total.
  EXPECT_EQ(
      post("/functions/v1/feedback", R"({"captured_at":"2025-01-01T00:03:00.000Z","kind":"missed_help",)"
                                     R"("agreed":true})")
          .status,
      201);
  EXPECT_EQ(post("/functions/v1/feedback",
                 R"({"captured_at":"2025-01-01T00:03:00.000Z","kind":"end_of_day","perceived_load":2,)"
                 R"("label_weight":0.5})")
                .status,
            201);
  // captured_at must be present and a string: null is refused, but any string is accepted, as is a
  // null agreed.
  EXPECT_EQ(
      post("/functions/v1/feedback", R"({"captured_at":null,"kind":"missed_help","agreed":null})").status,
      400);
  EXPECT_EQ(
      post("/functions/v1/feedback", R"({"captured_at":"x","kind":"missed_help","agreed":null})").status,
      201);
  // Refused: a missing captured_at, an unknown kind, perceived_load of 256, and agreed given as a
  // string.
  for (const char* bad : {R"({"kind":"momentary"})", R"({"captured_at":"x","kind":"altro"})",
                          R"({"captured_at":"x","kind":"momentary","perceived_load":256})",
                          R"({"captured_at":"x","kind":"momentary","agreed":"true"})"}) {
    EXPECT_EQ(post("/functions/v1/feedback", bad).status, 400) << bad;
  }

  const auto rows = json(get("/rest/v1/intervention_log?select=id,feedback&order=id.asc"));
  // The done action sets feedback on row 42 directly, and the momentary disagreement sets
  // not_helpful on 43.
  EXPECT_EQ(rows,
            nlohmann::json::parse(R"([{"id":"42","feedback":"done"},{"id":"43","feedback":"not_helpful"}])"));

  const auto quality = json(get("/functions/v1/intervention-quality?days=30"));
  EXPECT_EQ(quality["window_days"], 30);
  const auto& o = quality["overall"];
  // total counts the two intervention rows, and both were answered. precision 0.5 comes from one
  // helpful out of two answered, and response_rate from 2 / 2.
  EXPECT_EQ(o["total"], 2);
  EXPECT_EQ(o["responded"], 2);
  EXPECT_EQ(o["helpful"], 1);
  EXPECT_EQ(o["not_helpful"], 1);
  EXPECT_EQ(o["deferred"], 0);
  EXPECT_EQ(o["missed_help"], 1);
  EXPECT_DOUBLE_EQ(o["precision"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(o["response_rate"].get<double>(), 1.0);
  EXPECT_NEAR(o["median_response_min"].get<double>(), 2.0, 0.001);
  // A zero-day window is rejected.
  EXPECT_EQ(get("/functions/v1/intervention-quality?days=0").status, 400);
}

// With nothing to divide by, the ratios and the median are JSON null rather than zero.
TEST_F(DataTest, QualityWithoutInterventionsHasNoRatios) {
  const auto o = json(get("/functions/v1/intervention-quality?days=30"))["overall"];
  EXPECT_EQ(o["responded"], 0);
  EXPECT_TRUE(o["precision"].is_null());
  EXPECT_TRUE(o["response_rate"].is_null());
  EXPECT_TRUE(o["median_response_min"].is_null());
}

TEST_F(DataTest, LearningStateMeetingSwitchAndLinkCode) {
  // A fresh account starts with the sidekick persona and meeting do-not-disturb on; the three ask
  // flags only need to be booleans.
  auto learning = json(get("/functions/v1/learning-state"));
  EXPECT_EQ(learning["ai_persona"], "sidekick");
  EXPECT_EQ(learning["dnd_meetings"], true);
  EXPECT_TRUE(learning["should_ask_end_of_day"].is_boolean());
  EXPECT_TRUE(learning["should_ask_on_intervention"].is_boolean());
  EXPECT_TRUE(learning["should_ask_missed_help"].is_boolean());

  // The switch replies 204 with no body, and a string where a boolean is expected is a 400.
  EXPECT_EQ(post("/rest/v1/rpc/set_dnd_meetings", R"({"p_on":false})").status, 204);
  EXPECT_EQ(json(get("/functions/v1/learning-state"))["dnd_meetings"], false);
  EXPECT_EQ(post("/rest/v1/rpc/set_dnd_meetings", R"({"p_on":"true"})").status, 400);

  // The link code comes back as a bare six-character JSON string. A second request gives a
  // different code, and slack is refused.
  const Reply code = post("/rest/v1/rpc/create_channel_link_code", R"({"p_provider":"teams"})");
  ASSERT_EQ(code.status, 200);
  ASSERT_TRUE(json(code).is_string());
  EXPECT_EQ(json(code).get<std::string>().size(), 6u);
  EXPECT_NE(json(post("/rest/v1/rpc/create_channel_link_code", R"({"p_provider":"teams"})")), json(code));
  EXPECT_EQ(post("/rest/v1/rpc/create_channel_link_code", R"({"p_provider":"slack"})").status, 400);
}

TEST_F(DataTest, DayReportReviewAndAnswers) {
  // Two stretches at risk on 1 January (UTC): 09:00-09:20 stress, 15:00 block.
  upload(token_, "d", 0.5, 0.8, 0.1, "2025-01-01T09:00:00.000Z");
  upload(token_, "d", 0.5, 0.9, 0.1, "2025-01-01T09:20:00.000Z");
  upload(token_, "d", 0.5, 0.1, 0.1, "2025-01-01T12:00:00.000Z");
  upload(token_, "d", 0.5, 0.1, 0.8, "2025-01-01T15:00:00.000Z");

  // total_samples counts all four samples of the day, whether at risk or not; a day without
  // samples reports 0 rather than an error.
  const auto report = json(get("/functions/v1/day-report?date=2025-01-01"));
  EXPECT_EQ(report["total_samples"], 4);
  ASSERT_TRUE(report["lines"].is_array());
  EXPECT_FALSE(report["lines"].empty());
  EXPECT_EQ(json(get("/functions/v1/day-report?date=2025-01-02"))["total_samples"], 0);
  EXPECT_EQ(get("/functions/v1/day-report?date=").status, 400);

  // tz_offset is in minutes added to UTC, so 60 moves 09:00 to 10:00 local time. That local time
  // appears in the episode id and premise. The 09:00 and 09:20 samples merge into one episode, and
  // the 15:00 block becomes 16:00.
  const auto review = json(get("/functions/v1/day-review?date=2025-01-01&tz_offset=60"));
  const auto& episodes = review["episodes"];
  ASSERT_EQ(episodes.size(), 2u) << review.dump();
  EXPECT_EQ(episodes[0]["id"], "ep-2025-01-01-1000");
  EXPECT_EQ(episodes[0]["premise"], "Tra le 10:00 e le 10:20 lo stress è rimasto alto.");
  EXPECT_TRUE(episodes[0]["question"].is_string());
  EXPECT_GE(episodes[0]["options"].size(), 2u);
  EXPECT_EQ(episodes[1]["premise"], "Verso le 16:00 hai fatto fatica a partire con le attività.");
  // Far enough west, the local day no longer holds the morning stretch.
  EXPECT_EQ(json(get("/functions/v1/day-review?date=2024-12-31&tz_offset=-600"))["episodes"].size(), 1u);
  // tz_offset must be a whole number and date must use the year-month-day form.
  EXPECT_EQ(get("/functions/v1/day-review?date=2025-01-01&tz_offset=1.5").status, 400);
  EXPECT_EQ(get("/functions/v1/day-review?date=01/01/2025&tz_offset=0").status, 400);

  // An answer needs an episode_id plus an option or free text. The id is not matched against a
  // review, since x is accepted. A numeric free_text is refused.
  EXPECT_EQ(
      post("/functions/v1/day-review-answer", R"({"episode_id":"ep-2025-01-01-1000","option_id":"riunioni"})")
          .status,
      201);
  EXPECT_EQ(post("/functions/v1/day-review-answer", R"({"episode_id":"x","free_text":"lavoro"})").status,
            201);
  EXPECT_EQ(post("/functions/v1/day-review-answer", R"({"option_id":"riunioni"})").status, 400);
  EXPECT_EQ(post("/functions/v1/day-review-answer", R"({"episode_id":"x","free_text":3})").status, 400);
  // The answered episode drops out of later reviews of that day, leaving only the block episode.
  EXPECT_EQ(json(get("/functions/v1/day-review?date=2025-01-01&tz_offset=60"))["episodes"].size(), 1u);
}

TEST_F(DataTest, PromptStatsUpsertNeedsTheMergeHeaderForRepeats) {
  const std::vector<std::pair<std::string, std::string>> merge = {{"Prefer", "resolution=merge-duplicates"}};
  // An empty array is accepted as a 201 that changes nothing.
  EXPECT_EQ(post("/rest/v1/prompt_stats_weekly", "[]", merge).status, 201);
  EXPECT_EQ(post("/rest/v1/prompt_stats_weekly",
                 R"([{"answered":7,"iso_week":"2025-W07","shown":5,"surface":"desktop"}])", merge)
                .status,
            201);
  // Without the merge-duplicates Prefer header, repeating the W07 desktop row is a 409 conflict.
  EXPECT_EQ(post("/rest/v1/prompt_stats_weekly",
                 R"([{"answered":1,"iso_week":"2025-W07","shown":2,"surface":"desktop"}])")
                .status,
            409);
  // With the header the repeat replaces the stored values instead of adding to them, so W07 ends
  // at shown 2 and answered 1. shown accepts 4294967295, the largest unsigned 32-bit value.
  EXPECT_EQ(post("/rest/v1/prompt_stats_weekly",
                 R"([{"answered":1,"iso_week":"2025-W07","shown":2,"surface":"desktop"},)"
                 R"({"answered":0,"iso_week":"2025-W08","shown":4294967295,"surface":"desktop"}])",
                 merge)
                .status,
            201);
  const auto rows =
      json(get("/rest/v1/prompt_stats_weekly?select=iso_week,shown,answered&order=iso_week.asc"));
  EXPECT_EQ(rows, nlohmann::json::parse(R"([{"iso_week":"2025-W07","shown":2,"answered":1},)"
                                        R"({"iso_week":"2025-W08","shown":4294967295,"answered":0}])"));
  // Refused: a negative count, shown one past the 32-bit range, a missing iso_week, an unknown
  // member, a non-object element, and a body that is not JSON.
  for (const char* bad : {R"([{"answered":-1,"iso_week":"w","shown":1,"surface":"desktop"}])",
                          R"([{"answered":1,"iso_week":"w","shown":4294967296,"surface":"desktop"}])",
                          R"([{"answered":1,"shown":1,"surface":"desktop"}])",
                          R"([{"answered":1,"iso_week":"w","shown":1,"colore":"blu"}])", R"([3])", "nope"}) {
    EXPECT_EQ(post("/rest/v1/prompt_stats_weekly", bad, merge).status, 400) << bad;
  }
}

TEST_F(DataTest, CalendarFeedsProvidersAndSourceStatus) {
  const std::string status_target =
      "/rest/v1/calendar_source_status?select=source,status,status_since&status=neq.ok";
  // Both providers start disconnected, each with its OAuth URL, and no feeds are listed.
  auto status = json(get("/functions/v1/calendar-feed"));
  EXPECT_EQ(status["google"], false);
  EXPECT_EQ(status["microsoft"], false);
  EXPECT_TRUE(status["google_oauth_url"].get<std::string>().starts_with("https://accounts.google.com/"));
  EXPECT_TRUE(status["ms_oauth_url"].get<std::string>().starts_with("https://login.microsoftonline.com/"));
  EXPECT_EQ(status["feeds"], nlohmann::json::array());

  // Adding a feed returns its id, and the listing labels the feed by the URL's host.
  const Reply added =
      post("/functions/v1/calendar-feed", R"({"feed_url":"https://example.org/cal/team.ics"})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string feed_id = json(added)["id"];
  EXPECT_EQ(json(get("/functions/v1/calendar-feed"))["feeds"],
            nlohmann::json::parse(R"([{"id":")" + feed_id + R"(","label":"example.org"}])"));
  // The feed URL must parse as a URL; free text and an empty string are both 400.
  EXPECT_EQ(post("/functions/v1/calendar-feed", R"({"feed_url":"non un url"})").status, 400);
  EXPECT_EQ(post("/functions/v1/calendar-feed", R"({"feed_url":""})").status, 400);
  // This query returns only sources whose status is not ok, and the new feed has no such row yet.
  EXPECT_EQ(json(get(status_target)), nlohmann::json::array());

  // The admin call connects one provider and gives the feed's source, named ics: plus its id, an
  // auth_expired status with its own start time.
  const Reply set = admin("POST", "/admin/calendar",
                          R"({"email":"demo@pemo.local","google":true,"sources":[{"source":"ics:)" + feed_id +
                              R"(","status":"auth_expired","status_since":"2024-12-30T00:00:00.000Z"}]})");
  ASSERT_EQ(set.status, 200) << set.body;
  EXPECT_EQ(json(get("/functions/v1/calendar-feed"))["google"], true);
  EXPECT_EQ(
      json(get(status_target)),
      nlohmann::json::parse(R"([{"source":"ics:)" + feed_id +
                            R"(","status":"auth_expired","status_since":"2024-12-30T00:00:00.000Z"}])"));
  // The connected provider is listed as a source of its own with status ok.
  EXPECT_EQ(json(get("/rest/v1/calendar_source_status?select=source&status=eq.ok")),
            nlohmann::json::parse(R"([{"source":"google-oauth"}])"));

  // DELETE takes either a provider name, matched case-sensitively, or a feed id. Removing the feed
  // also removes its status row. An empty id is a 404 and a missing body a 400.
  EXPECT_EQ(call("DELETE", "/functions/v1/calendar-feed", R"({"provider":"google"})", token_).status, 200);
  EXPECT_EQ(json(get("/functions/v1/calendar-feed"))["google"], false);
  EXPECT_EQ(call("DELETE", "/functions/v1/calendar-feed", R"({"provider":"Google"})", token_).status, 400);
  EXPECT_EQ(call("DELETE", "/functions/v1/calendar-feed", R"({"id":")" + feed_id + R"("})", token_).status,
            200);
  EXPECT_EQ(json(get("/functions/v1/calendar-feed"))["feeds"], nlohmann::json::array());
  EXPECT_EQ(json(get(status_target)), nlohmann::json::array());
  EXPECT_EQ(call("DELETE", "/functions/v1/calendar-feed", R"({"id":""})", token_).status, 404);
  EXPECT_EQ(call("DELETE", "/functions/v1/calendar-feed", "", token_).status, 400);
}

TEST_F(DataTest, AgeBandAttestation) {
  // p_consent_version is optional, 12_13 is not an accepted band, and the call without a token is
  // a 401.
  EXPECT_EQ(
      post("/rest/v1/rpc/attest_age_band", R"({"p_age_band":"14_17","p_consent_version":"2026-08"})").status,
      204);
  EXPECT_EQ(post("/rest/v1/rpc/attest_age_band", R"({"p_age_band":"adult"})").status, 204);
  EXPECT_EQ(
      post("/rest/v1/rpc/attest_age_band", R"({"p_age_band":"12_13","p_consent_version":"2026-08"})").status,
      400);
  EXPECT_EQ(call("POST", "/rest/v1/rpc/attest_age_band", R"({"p_age_band":"adult"})").status, 401);
}

TEST_F(DataTest, ErasureDeletesTheAccountAndResetRestoresTheDemo) {
  upload(token_, "d", 0.5, 0.5, 0.5, "2025-01-01T09:00:00.000Z");
  // Erasure makes the current token unusable and removes the demo account, so a password login for
  // its email is refused.
  const Reply erased = post("/functions/v1/erase-my-data", "");
  ASSERT_EQ(erased.status, 200);
  EXPECT_EQ(json(erased)["deleted"], true);
  EXPECT_EQ(post("/rest/v1/rpc/get_own_wellbeing", "{}").status, 401);
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=password",
                 R"({"email":"demo@pemo.local","password":"pemo-demo"})")
                .status,
            400);
  // reset recreates the demo account with no uploaded samples, so the wellbeing summary is empty
  // after a new login.
  backend_->reset();
  token_ = login().access;
  EXPECT_EQ(json(post("/rest/v1/rpc/get_own_wellbeing", "{}")), nlohmann::json::array());
}

TEST_F(DataTest, UnknownPathsAndMethods) {
  // An unknown RPC is a 404 whose body carries a code member. A wrong method on a known path is a
  // 405, and malformed JSON is a 400.
  EXPECT_EQ(post("/rest/v1/rpc/non_esiste", "{}").status, 404);
  EXPECT_EQ(json(post("/rest/v1/rpc/non_esiste", "{}"))["code"], "PGRST202");
  EXPECT_EQ(get("/rest/v1/non_esiste").status, 404);
  EXPECT_EQ(get("/functions/v1/non-esiste").status, 404);
  EXPECT_EQ(get("/auth/v1/non-esiste").status, 404);
  EXPECT_EQ(get("/functions/v1/state").status, 405);
  EXPECT_EQ(call("DELETE", "/rest/v1/intervention_log", "", token_).status, 405);
  EXPECT_EQ(post("/rest/v1/rpc/get_own_wellbeing", "{rotto").status, 400);
}

TEST_F(DataTest, UpdateManifestIsPublicOnceSet) {
  const std::string target = "/storage/v1/object/public/downloads/desktop/latest.json";
  // Storage reads go through call with no token, so the object is public; nothing is stored until
  // the admin path sets it.
  EXPECT_EQ(call("GET", target).status, 404);
  const std::string manifest = R"({"version":"1.12.0","platforms":{}})";
  // The manifest is served back byte for byte as JSON, and a body that is not JSON is refused.
  EXPECT_EQ(admin("PUT", "/admin/update-manifest", manifest).status, 204);
  const Reply served = call("GET", target);
  EXPECT_EQ(served.status, 200);
  EXPECT_EQ(served.body, manifest);
  EXPECT_EQ(served.content_type, "application/json");
  EXPECT_EQ(admin("PUT", "/admin/update-manifest", "versione 2").status, 400);
  // Any object can be stored under the admin objects path and read back unchanged. The explicit
  // length of 3 keeps the zero byte, which a C string would cut off.
  EXPECT_EQ(
      admin("PUT", "/admin/objects/downloads/desktop/pemo.tar.gz", std::string("\x1f\x8b\x00", 3)).status,
      204);
  EXPECT_EQ(call("GET", "/storage/v1/object/public/downloads/desktop/pemo.tar.gz").body,
            std::string("\x1f\x8b\x00", 3));
  // Deleting the manifest makes the public path a 404 again.
  EXPECT_EQ(admin("DELETE", "/admin/update-manifest").status, 204);
  EXPECT_EQ(call("GET", target).status, 404);
}

TEST_F(DataTest, DataFileKeepsAccountsAndSessionsWithoutSecretsInTheClear) {
  // The process id in the directory name keeps test processes running at the same time from
  // sharing the file.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pemo-standin-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "data.json";
  std::string refresh;
  {
    // backend_ is still alive when the file is read below, so the data must already be on disk
    // after these calls.
    backend_ = make_backend(file);
    const Session s = login();
    refresh = s.refresh;
    upload(s.access, "d", 0.5, 0.5, 0.5, "2025-01-01T09:00:00.000Z");
  }
  std::ifstream in(file);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Neither the refresh token nor the demo password appears verbatim in the file, and the group
  // has no read permission on it.
  EXPECT_EQ(text.find(refresh), std::string::npos);
  EXPECT_EQ(text.find(kDefaultDemoPassword), std::string::npos);
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::group_read,
            std::filesystem::perms::none);

  // Replacing backend_ loads the same file: the old refresh token is still valid, and the device
  // uploaded earlier is listed.
  backend_ = make_backend(file);
  const Reply renewed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                             nlohmann::json({{"refresh_token", refresh}}).dump());
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  EXPECT_EQ(
      json(call("POST", "/rest/v1/rpc/get_own_device_states", "{}", json(renewed)["access_token"])).size(),
      1u);

  // A data file that is not JSON makes start fail. A separate Backend is built because
  // make_backend would record that failure as a test error.
  std::ofstream(file) << "non json";
  BackendOptions o;
  o.jwt_secret = kSecret;
  o.data_file = file;
  Backend broken(
      o, clock_, [](const std::string&) {}, [](const std::string&) {});
  EXPECT_FALSE(broken.start());
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pemo::standin
