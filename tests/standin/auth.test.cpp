/*
 * Tests the standin backend's auth routes through the BackendTest fixture's call, admin and login
 * helpers. The routes covered are email codes, password and refresh grants, token expiry and admin
 * actions. Email codes are read back from the fixture's printed output in out_. Expiry is reached
 * by moving the fixture's clock_ forward rather than by waiting. Access tokens are checked as JWTs
 * signed with kSecret.
 */
#include <regex>

#include "standin/backend_fixture.hpp"

namespace pemo::standin {
namespace {

std::string printed_code(const std::vector<std::string>& out, const std::string& email) {
  const std::regex line("pemo-standin: codice per " + email + ": ([0-9]{6})");
  std::smatch m;
  for (auto it = out.rbegin(); it != out.rend(); ++it) {
    if (std::regex_match(*it, m, line)) return m[1];
  }
  return "";
}

TEST_F(BackendTest, EmailCodeLoginAnswersASessionWithASignedToken) {
  const Reply sent = call("POST", "/auth/v1/otp", R"({"email":"demo@pemo.local","create_user":false})");
  EXPECT_EQ(sent.status, 200);
  const std::string code = printed_code(out_, "demo@pemo.local");
  // An empty result means no code line was printed, and the failure then shows the whole output.
  ASSERT_EQ(code.size(), 6u) << ::testing::PrintToString(out_);

  // The wrong code is always different from the real one: a real 000000 gives 111111, and any
  // other code gives 000000.
  const std::string wrong = code == "000000" ? "111111" : "000000";
  const Reply refused =
      call("POST", "/auth/v1/verify",
           nlohmann::json({{"type", "email"}, {"email", "demo@pemo.local"}, {"token", wrong}}).dump());
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(json(refused)["msg"], "Token has expired or is invalid");

  // The body is kept so that the same code can be sent a second time at the end.
  const std::string verify_body =
      nlohmann::ordered_json({{"type", "email"}, {"email", "demo@pemo.local"}, {"token", code}}).dump();
  const Reply verified = call("POST", "/auth/v1/verify", verify_body);
  ASSERT_EQ(verified.status, 200) << verified.body;
  const auto session = json(verified);
  EXPECT_EQ(session["token_type"], "bearer");
  EXPECT_EQ(session["expires_in"], 3600);
  EXPECT_FALSE(session["refresh_token"].get<std::string>().empty());
  EXPECT_EQ(session["user"]["email"], "demo@pemo.local");
  // Verification uses the fixture's start time in seconds. The token's exp is that time plus 3600,
  // which matches expires_in.
  const auto claims = verify_jwt(session["access_token"].get<std::string>(), kSecret, kStartMs / 1000);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["email"], "demo@pemo.local");
  EXPECT_EQ((*claims)["sub"], session["user"]["id"]);
  EXPECT_EQ((*claims)["exp"], kStartMs / 1000 + 3600);

  // A code serves once.
  EXPECT_EQ(call("POST", "/auth/v1/verify", verify_body).status, 403);
}

TEST_F(BackendTest, EmailCodeErrorsCarryAMessage) {
  // create_user must be a boolean, so the string "no" is a bad request.
  EXPECT_EQ(call("POST", "/auth/v1/otp", R"({"email":"demo@pemo.local","create_user":"no"})").status, 400);
  EXPECT_EQ(json(call("POST", "/auth/v1/otp", R"({"email":"senza-chiocciola","create_user":false})"))["msg"],
            "Unable to validate email address: invalid format");
  EXPECT_EQ(call("POST", "/auth/v1/otp", "not json").status, 400);

  // A code past its hour no longer works.
  ASSERT_EQ(call("POST", "/auth/v1/otp", R"({"email":"demo@pemo.local"})").status, 200);
  const std::string code = printed_code(out_, "demo@pemo.local");
  // 3'600'000 ms is exactly one hour, so the code is refused at the very end of its hour, not only
  // after it.
  clock_.advance(3'600'000);
  EXPECT_EQ(call("POST", "/auth/v1/verify",
                 nlohmann::json({{"type", "email"}, {"email", "demo@pemo.local"}, {"token", code}}).dump())
                .status,
            403);

  // A new address gets an account, as the page's own sign-up.
  ASSERT_EQ(call("POST", "/auth/v1/otp", R"({"email":"Nuovo@Pemo.local","create_user":false})").status, 200);
  const std::string fresh = printed_code(out_, "nuovo@pemo.local");
  EXPECT_EQ(call("POST", "/auth/v1/verify",
                 nlohmann::json({{"type", "email"}, {"email", "nuovo@pemo.local"}, {"token", fresh}}).dump())
                .status,
            200);
}

TEST_F(BackendTest, PasswordGrantChecksTheCredentials) {
  EXPECT_FALSE(login().access.empty());
  // The cases are a wrong password, an unknown user, a missing password and a missing grant_type.
  // Each is a 400 with its own error code.
  const struct {
    const char* target;
    const char* body;
    const char* error;
  } cases[] = {
      {"/auth/v1/token?grant_type=password", R"({"email":"demo@pemo.local","password":"sbagliata"})",
       "invalid_grant"},
      {"/auth/v1/token?grant_type=password", R"({"email":"nessuno@pemo.local","password":"pemo-demo"})",
       "invalid_grant"},
      {"/auth/v1/token?grant_type=password", R"({"email":"demo@pemo.local"})", "invalid_request"},
      {"/auth/v1/token", R"({"email":"demo@pemo.local","password":"pemo-demo"})", "unsupported_grant_type"},
  };
  for (const auto& c : cases) {
    const Reply r = call("POST", c.target, c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(json(r)["error"], c.error) << c.body;
    EXPECT_TRUE(json(r)["error_description"].is_string()) << c.body;
  }
  // A wrong password gets the same generic description as an unknown user.
  EXPECT_EQ(json(call("POST", "/auth/v1/token?grant_type=password",
                      R"({"email":"demo@pemo.local","password":"x"})"))["error_description"],
            "Invalid login credentials");
}

TEST_F(BackendTest, RefreshGrantRotatesThePair) {
  const Session first = login();
  const Reply renewed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                             nlohmann::json({{"refresh_token", first.refresh}}).dump());
  ASSERT_EQ(renewed.status, 200) << renewed.body;
  const Session second{json(renewed)["access_token"], json(renewed)["refresh_token"]};
  // The refresh grant hands out a new refresh token each time, and the new access token works.
  EXPECT_NE(second.refresh, first.refresh);
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", second.access).status, 200);

  const Reply reused = call("POST", "/auth/v1/token?grant_type=refresh_token",
                            nlohmann::json({{"refresh_token", first.refresh}}).dump());
  // After rotation the first refresh token is spent, so reusing it is an invalid_grant.
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(json(reused)["error"], "invalid_grant");
  // A refresh_token that is not a string is refused as a bad request.
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token", R"({"refresh_token":7})").status, 400);
}

TEST_F(BackendTest, ExpiredTokenIsRefusedEverywhereUntilRenewed) {
  const Session s = login();
  // One hour on the clock expires the access token just issued.
  clock_.advance(3'600'000);
  const struct {
    const char* method;
    const char* target;
    const char* body;
  } calls[] = {
      {"POST", "/functions/v1/state", "{}"},
      {"GET", "/rest/v1/intervention_log?select=id,message_text,feedback&order=created_at.desc&limit=20", ""},
      {"POST", "/rest/v1/rpc/get_own_wellbeing", R"({"p_trend_count":1})"},
      {"POST", "/rest/v1/rpc/attest_age_band", R"({"p_age_band":"adult","p_consent_version":"2026-08"})"},
      {"GET", "/functions/v1/learning-state", ""},
      {"POST", "/auth/v1/logout", ""},
  };
  // Every route listed, logout included, refuses the expired token with 401.
  for (const auto& c : calls) EXPECT_EQ(call(c.method, c.target, c.body, s.access).status, 401) << c.target;
  EXPECT_EQ(json(call("GET", "/functions/v1/learning-state", "", s.access))["message"],
            "Invalid JWT: token is expired");

  // The refresh token outlives the access token.
  const Reply renewed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                             nlohmann::json({{"refresh_token", s.refresh}}).dump());
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", json(renewed)["access_token"]).status, 200);
}

TEST_F(BackendTest, AdminExpiryEndsTheCurrentTokensButNotTheRefresh) {
  const Session s = login();
  const Reply expired = admin("POST", "/admin/expire-tokens", R"({"email":"DEMO@pemo.local"})");
  ASSERT_EQ(expired.status, 200) << expired.body;
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", s.access).status, 401);
  const Reply renewed = call("POST", "/auth/v1/token?grant_type=refresh_token",
                             nlohmann::json({{"refresh_token", s.refresh}}).dump());
  ASSERT_EQ(renewed.status, 200);
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", json(renewed)["access_token"]).status, 200);
  // An address with no account gives 404.
  EXPECT_EQ(admin("POST", "/admin/expire-tokens", R"({"email":"nessuno@pemo.local"})").status, 404);
}

TEST_F(BackendTest, BadBearerTokensAre401) {
  const Session s = login();
  // The same claims signed with another secret, so only the signature is wrong.
  const std::string foreign = sign_jwt(*verify_jwt(s.access, kSecret, kStartMs / 1000), "another-secret");
  // The tokens are an empty one, a malformed one and a foreign-signed one.
  for (const std::string& token : {std::string(), std::string("abc"), foreign}) {
    EXPECT_EQ(call("POST", "/rest/v1/rpc/get_own_device_states", "{}", token).status, 401) << token;
  }
  // Built by hand so the header carries a Basic scheme instead of a bearer token.
  EXPECT_EQ(
      backend_->handle(make_call("GET", "/functions/v1/learning-state", {{"Authorization", "Basic xyz"}}, ""))
          .status,
      401);
}

TEST_F(BackendTest, LogoutEndsTheSession) {
  const Session s = login();
  // A second login for the same account shows that logout ends its token too.
  const Session other = login();
  EXPECT_EQ(call("POST", "/auth/v1/logout", "", s.access).status, 204);
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", s.access).status, 401);
  EXPECT_EQ(call("GET", "/functions/v1/learning-state", "", other.access).status, 401);
  // The logged-out session's refresh token can no longer be renewed.
  EXPECT_EQ(call("POST", "/auth/v1/token?grant_type=refresh_token",
                 nlohmann::json({{"refresh_token", s.refresh}}).dump())
                .status,
            400);
}

TEST_F(BackendTest, AdminAddsAccountsThatCanLogIn) {
  EXPECT_EQ(admin("POST", "/admin/users", R"({"email":"Test@pemo.local","password":"segreta"})").status, 201);
  // The address differs from the first only in case, so it is a duplicate (409).
  EXPECT_EQ(admin("POST", "/admin/users", R"({"email":"test@pemo.local"})").status, 409);
  EXPECT_EQ(admin("POST", "/admin/users", R"({"email":"nope"})").status, 400);
  EXPECT_FALSE(login("test@pemo.local", "segreta").access.empty());
  ASSERT_EQ(call("POST", "/auth/v1/otp", R"({"email":"test@pemo.local","create_user":false})").status, 200);
  // The @ is percent-encoded in the query. The code the admin route answers must equal the one
  // printed for the same request.
  const Reply code = admin("GET", "/admin/otp?email=test%40pemo.local");
  ASSERT_EQ(code.status, 200);
  EXPECT_EQ(json(code)["code"], printed_code(out_, "test@pemo.local"));
}

}  // namespace
}  // namespace pemo::standin
