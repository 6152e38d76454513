/*
 * Checks the state upload path from a queued sample to an HTTP request. format_captured_at renders
 * milliseconds since the epoch as an ISO-8601 UTC string. make_state_payload and
 * serialize_state_payload turn a QueuedSample plus an optional device id into a JSON body.
 * post_state sends that body through a recording HTTP client and classifies the reply. The
 * context-adjusted flag is global state changed by set_context_adjusted, and the payload test
 * leaves it false when done.
 */
#include "monitor/state_upload.hpp"

#include <gtest/gtest.h>

#include "monitor/context_flag.hpp"
#include "platform/http/doubles/recording_http.hpp"

namespace pemo {
namespace {

using testing::RecordingHttp;

TEST(FormatCapturedAt, CivilDatesInUtcWithMilliseconds) {
  // The cases cover the epoch, a leap day and the last millisecond of a year. Negative times round
  // toward the earlier day rather than toward zero, so -1 gives 23:59:59.999 of the previous day.
  // Years below 1 are written with a sign, and a five-digit year keeps all its digits.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951'782'400'000, "2000-02-29T00:00:00.000Z"},
      {1'735'689'599'999, "2024-12-31T23:59:59.999Z"},
      {-1, "1969-12-31T23:59:59.999Z"},
      {-86'400'001, "1969-12-30T23:59:59.999Z"},
      {4'107'542'400'000, "2100-03-01T00:00:00.000Z"},  // 2100 is no leap year
      {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
      {-62'167'219'200'001, "-0001-12-31T23:59:59.999Z"},
      {253'402'300'800'000, "10000-01-01T00:00:00.000Z"},
  };
  // Streaming ms into the failure message shows which case broke.
  for (const auto& [ms, text] : cases) EXPECT_EQ(format_captured_at(ms), text) << ms;
}

// The first three values appear as the top-level indices in the serialized output, and the fourth
// appears under signals as dopamine_foraging_index.
const QueuedSample kSample{1'735'689'599'999, Indices{0.0, 0.15, 1.0, 0.25, false}};

TEST(StatePayload, MembersInDeclaredOrderWithTheFlagOfTheMomentOfSending) {
  set_context_adjusted(false);
  // The sample is queued with the flag false and the flag is flipped afterwards. The expected JSON
  // carries true, so the payload reads the flag when it is built, not when the sample was queued.
  const QueuedSample queued = kSample;  // taken while the flag was false
  set_context_adjusted(true);
  // The device id contains a quote, which must come out escaped. Members follow the declared
  // order, and 0.0 and 1.0 keep their decimal point.
  EXPECT_EQ(serialize_state_payload(make_state_payload(queued, "d\"1")),
            R"({"focus_index":0.0,"stress_index":0.15,"exec_paralysis_index":1.0,"device_id":"d\"1",)"
            R"("source_type":"desktop-heuristic","app_version":"1.11.7",)"
            R"("captured_at":"2024-12-31T23:59:59.999Z","context_adjusted":true,)"
            R"("signals":{"dopamine_foraging_index":0.25}})");
  set_context_adjusted(false);
  // With no device id, the device_id member is left out entirely rather than written as null or
  // empty.
  EXPECT_EQ(serialize_state_payload(make_state_payload(queued, std::nullopt)),
            R"({"focus_index":0.0,"stress_index":0.15,"exec_paralysis_index":1.0,)"
            R"("source_type":"desktop-heuristic","app_version":"1.11.7",)"
            R"("captured_at":"2024-12-31T23:59:59.999Z","context_adjusted":false,)"
            R"("signals":{"dopamine_foraging_index":0.25}})");
}

TEST(PostState, RequestFormAndHeaderOrder) {
  RecordingHttp http;
  http.respond(201);
  auto client = http.create();
  // The base URL's trailing slashes are collapsed before the fixed path is appended, giving a
  // single slash in the expected URL.
  const auto got = post_state(*client, "https://b.example//", "anon", "dev-1", "tok", kSample);
  EXPECT_EQ(got.kind, PostStateResult::Kind::Success);
  ASSERT_EQ(http.requests().size(), 1u);
  const HttpRequest r = http.requests()[0];
  EXPECT_EQ(r.method, HttpMethod::Post);
  EXPECT_EQ(r.url, "https://b.example/functions/v1/state");
  // Header order is part of the contract, since vector equality compares position by position.
  EXPECT_EQ(r.headers,
            (std::vector<HttpHeader>{
                {"Authorization", "Bearer tok"}, {"apikey", "anon"}, {"Content-Type", "application/json"}}));
  // The body must match byte for byte what the payload builders produce for the same sample and
  // device id.
  EXPECT_EQ(r.body, serialize_state_payload(make_state_payload(kSample, "dev-1")));
}

TEST(PostState, ClassifiesTheAnswer) {
  using K = PostStateResult::Kind;
  struct Case {
    int status;  // 0: no response at all
    std::string body;
    K kind;
    std::string failure;
  };
  // Any 2xx status counts as success whatever the body. 401 is its own kind with an empty failure
  // text. Other statuses, redirects included, fail with the status and its reason phrase, and a
  // send failure names the URL.
  const Case cases[] = {
      {200, "", K::Success, ""},
      {201, "not json", K::Success, ""},
      {204, "", K::Success, ""},
      {299, "", K::Success, ""},
      {401, R"({"msg":"expired"})", K::Unauthorized, ""},
      {403, R"({"error":"nope"})", K::Failure, "POST /state failed: 403 Forbidden"},
      {500, "boom", K::Failure, "POST /state failed: 500 Internal Server Error"},
      {302, "", K::Failure, "POST /state failed: 302 Found"},
      {0, "", K::Failure, "error sending request for url (https://b.example/functions/v1/state)"},
  };
  for (const auto& c : cases) {
    // A fresh recorder for each case keeps earlier requests and scripted answers out of the next
    // case.
    RecordingHttp http;
    if (c.status == 0) {
      http.fail_to_send();
    } else {
      http.respond(c.status, c.body);
    }
    auto client = http.create();
    const auto got = post_state(*client, "https://b.example", "anon", "dev", "tok", kSample);
    EXPECT_EQ(got.kind, c.kind) << c.status;
    EXPECT_EQ(got.failure, c.failure) << c.status;
  }
}

}  // namespace
}  // namespace pemo
