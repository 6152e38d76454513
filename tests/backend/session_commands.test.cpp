/*
 * Tests the clear_session and erase_my_data commands against BackendHarness. The harness records
 * each local step a command takes in h.steps, scripts the HTTP answer through h.http, and lets
 * single local steps be set to fail. The expected step lists fix the order of work. clear_session
 * empties the local session after its one request, whatever the server answers. erase_my_data
 * holds uploads first. Only a confirmed erasure writes the withdrawn consent and forgets the
 * session. Any other outcome releases the uploads and leaves the config and the token as they
 * were.
 */
#include <gtest/gtest.h>

#include "backend/harness.hpp"

namespace pemo::testing {
namespace {

using nlohmann::json;
using Steps = std::vector<std::string>;

// The three local steps of a logout, in the order clear_session runs them; the tests expect them
// after the copy_config and access_token steps.
const Steps kLocalLogout = {"clear_cached_session", "clear_persist_error", "delete_stored_session"};

// Takes a by value so the prefix can be extended and returned without touching the caller's list;
// concat({"x"}, kLocalLogout) gives x followed by the three logout steps.
Steps concat(Steps a, const Steps& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each case scripts one backend answer: a 204, a 500 and a send failure. All must still end with
// one request made, a null reply and both tokens gone.
TEST(ClearSession, TheLocalStepsRunWhateverTheBackendSays) {
  struct Case {
    std::string what;
    std::function<void(RecordingHttp&)> backend;
  };
  const std::vector<Case> cases = {
      {"accepted", [](RecordingHttp& http) { http.respond(204); }},
      {"server error", [](RecordingHttp& http) { http.respond(500, "boom"); }},
      {"unreachable", [](RecordingHttp& http) { http.fail_to_send(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BackendHarness h;
    c.backend(h.http);
    const auto reply = h.run("clear_session");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json(nullptr));
    // Exactly one request, even when it could not be sent: the reply does not depend on its
    // outcome.
    EXPECT_EQ(h.http.requests().size(), 1u);
    EXPECT_EQ(h.steps, concat({"copy_config", "access_token"}, kLocalLogout));
    EXPECT_FALSE(h.cached_token);
    EXPECT_FALSE(h.stored_token);
  }
}

// The first logout removes the stored token. The second run then finds none and sends nothing, so
// the count stays 1, yet it still runs every local step.
TEST(ClearSession, WithoutASessionOrASecondTimeNoRequestIsMade) {
  BackendHarness h;
  h.http.respond(200);
  ASSERT_TRUE(h.run("clear_session"));
  // Clearing the recorded steps leaves only the second run's steps to compare.
  h.steps.clear();
  const auto second = h.run("clear_session");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, json(nullptr));
  EXPECT_EQ(h.http.requests().size(), 1u);
  EXPECT_EQ(h.steps, concat({"copy_config", "access_token"}, kLocalLogout));
}

// With no stored token, no request is sent. The deletion error becomes the reply, but the cached
// token is already gone, because clear_cached_session comes first in kLocalLogout.
TEST(ClearSession, AFailedDeletionIsTheReplyAfterTheCacheWasEmptied) {
  BackendHarness h;
  h.stored_token.reset();
  h.cached_token = "cached";
  h.delete_result = Status::error("eliminazione token dal keychain fallita: locked");
  const auto reply = h.run("clear_session");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "eliminazione token dal keychain fallita: locked");
  EXPECT_FALSE(h.cached_token);
}

// Only a top-level object whose "deleted" is the boolean true confirms, and extra fields are
// ignored. false, a missing key, a string, a number, null, an object wrapped in an array, and a
// bare true are all unconfirmed.
TEST(EraseMyData, OnlyAConfirmedErasureChangesAnything) {
  struct Case {
    std::string body;
    bool confirmed;
  };
  const std::vector<Case> cases = {
      {R"({"deleted":true})", true},
      {R"({"user":"u1","deleted":true,"rows":12})", true},
      {R"({"deleted":false})", false},
      {R"({})", false},
      {R"({"deleted":"true"})", false},
      {R"({"deleted":1})", false},
      {R"({"deleted":null})", false},
      {R"([{"deleted":true}])", false},
      {"true", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    BackendHarness h;
    h.http.respond(200, c.body);
    const AppConfig before = h.config;
    const auto reply = h.run("erase_my_data");
    if (!c.confirmed) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), "Cancellazione non completata. Riprova.");
      // An unconfirmed answer releases the held uploads and stops there: no config write, and the
      // stored token is kept.
      EXPECT_EQ(h.steps, (Steps{"copy_config", "access_token", "hold_uploads", "release_uploads"}));
      EXPECT_EQ(h.config, before);
      EXPECT_TRUE(h.stored_token);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, json(nullptr));
    // On confirmation the config is rewritten with consent off and no age band before the stored
    // session is deleted and then the cache cleared. This deletion comes before the cache, the
    // reverse of the logout order.
    EXPECT_EQ(h.steps, (Steps{"copy_config", "access_token", "hold_uploads", "erase_waiting_samples",
                              "copy_config", "write_config consent=false age_band=none", "replace_config",
                              "delete_stored_session", "clear_cached_session", "clear_persist_error"}));
    // The backend address and key survive; only consent and the age band change.
    EXPECT_EQ(h.config, (AppConfig{before.supabase_url, before.supabase_anon_key, false, std::nullopt}));
    EXPECT_FALSE(h.stored_token);
    EXPECT_FALSE(h.cached_token);
  }
}

// Three failures each give their own error text and take the same release path as an unconfirmed
// answer: a non-2xx status even with a confirming body, an empty body that cannot be decoded, and
// a send failure. Consent stays given.
TEST(EraseMyData, BackendFailuresChangeNothing) {
  struct Case {
    std::function<void(RecordingHttp&)> backend;
    std::string error;
  };
  const std::vector<Case> cases = {
      {[](RecordingHttp& http) { http.respond(404, R"({"deleted":true})"); },
       "POST /erase-my-data failed: 404 Not Found"},
      {[](RecordingHttp& http) { http.respond(200, ""); }, "error decoding response body"},
      {[](RecordingHttp& http) { http.fail_to_send(); },
       "error sending request for url (https://proj.example.test/functions/v1/erase-my-data)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    BackendHarness h;
    c.backend(h.http);
    const auto reply = h.run("erase_my_data");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_EQ(h.steps, (Steps{"copy_config", "access_token", "hold_uploads", "release_uploads"}));
    EXPECT_TRUE(h.config.consent_given);
  }
}

// The write is the last step recorded. A failed write stops the command before the session steps,
// so neither token is touched and the in-memory config keeps consent.
TEST(EraseMyData, AFailedWriteLeavesStateAndSessionAlone) {
  BackendHarness h;
  h.http.respond(200, R"({"deleted":true})");
  h.write_result = Status::error("scrittura config fallita: disco pieno");
  const auto reply = h.run("erase_my_data");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "scrittura config fallita: disco pieno");
  EXPECT_EQ(h.steps.back(), "write_config consent=false age_band=none");
  EXPECT_TRUE(h.config.consent_given);
  EXPECT_TRUE(h.stored_token);
  EXPECT_TRUE(h.cached_token);
}

// Without a stored token the command stops right after access_token, before holding uploads, and
// sends nothing.
TEST(EraseMyData, WithoutASessionNothingIsHeldOrSent) {
  BackendHarness h;
  h.stored_token.reset();
  const auto reply = h.run("erase_my_data");
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), "Nessuna sessione attiva");
  EXPECT_EQ(h.steps, (Steps{"copy_config", "access_token"}));
  EXPECT_TRUE(h.http.requests().empty());
}

// failing points to a Status member of the harness, so one loop can make either the keychain
// deletion or the deletion of waiting samples fail. In both cases the error is the reply, yet
// consent is already withdrawn and the cache emptied.
TEST(EraseMyData, AFailedDeletionIsTheReplyAfterTheConfigurationChanged) {
  struct Case {
    Status BackendHarness::*failing;
    std::string error;
  };
  const std::vector<Case> cases = {
      {&BackendHarness::delete_result, "eliminazione token dal keychain fallita: locked"},
      // The waiting samples are deleted first, and the other steps still run.
      {&BackendHarness::samples_result, "/h/.local/state/com.belnox.pemo/backlog.json: Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    BackendHarness h;
    h.http.respond(200, R"({"deleted":true})");
    // h.*c.failing selects the harness member this case makes fail.
    h.*c.failing = Status::error(c.error);
    const auto reply = h.run("erase_my_data");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), c.error);
    EXPECT_FALSE(h.config.consent_given);
    EXPECT_FALSE(h.cached_token);
  }
}

}  // namespace
}  // namespace pemo::testing
