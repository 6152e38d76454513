/*
 * Unit tests for the server's building blocks: secret-keyed JWT signing and checking with expiry,
 * base64url coding, salted password hashes, ISO time and day text, and command-line options. Each
 * function is called directly with fixed inputs, and token checks take the fixed clock value kNow
 * so that results never depend on the real time.
 */
#include <gtest/gtest.h>

#include "standin/crypto.hpp"
#include "standin/jwt.hpp"
#include "standin/options.hpp"
#include "standin/time_text.hpp"

namespace pemo::standin {
namespace {

constexpr std::int64_t kNow = 1'735'689'600;  // 2025-01-01T00:00:00Z

TEST(StandinJwt, SignedTokenVerifiesUntilItsExpiry) {
  // exp is exclusive: a token with exp = kNow + 60 verifies at kNow + 59 and is refused with
  // 'token is expired' at kNow + 60; the verified claims equal the signed ones.
  const nlohmann::json claims = {{"sub", "u1"}, {"email", "a@b.c"}, {"exp", kNow + 60}};
  const std::string token = sign_jwt(claims, "secret");
  const auto ok = verify_jwt(token, "secret", kNow + 59);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, claims);
  const auto expired = verify_jwt(token, "secret", kNow + 60);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), "token is expired");
}

TEST(StandinJwt, RefusesForgedAndMalformedTokens) {
  const std::string good = sign_jwt({{"sub", "u1"}, {"exp", kNow + 60}}, "secret");
  // dot1 and dot2 are the header/payload and payload/signature separators, used to splice segments
  // of a valid token into broken ones.
  const auto dot1 = good.find('.');
  const auto dot2 = good.rfind('.');
  const std::string forged_payload = base64url_encode(R"({"sub":"u2","exp":9999999999})");
  const std::string none_header = base64url_encode(R"({"alg":"none","typ":"JWT"})");
  const std::string numeric_header = base64url_encode(R"({"alg":256})");
  // Every case must fail: a wrong secret, a payload swapped under the old signature, an unsigned
  // 'none' header, an alg that is not text, a missing signature segment, a header that is not
  // base64url, a token without exp, and empty input.
  const struct {
    const char* name;
    std::string token;
    std::string secret;
  } cases[] = {
      {"other secret", good, "other"},
      {"payload swapped", good.substr(0, dot1 + 1) + forged_payload + good.substr(dot2), "secret"},
      {"alg none", none_header + good.substr(dot1, dot2 - dot1) + ".", "secret"},
      {"alg not text", numeric_header + good.substr(dot1), "secret"},
      {"two segments", good.substr(0, dot2), "secret"},
      {"not base64", "@@@" + good.substr(dot1), "secret"},
      {"no expiry", sign_jwt({{"sub", "u1"}}, "secret"), "secret"},
      {"empty", "", "secret"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(verify_jwt(c.token, c.secret, kNow)) << c.name;
  }
}

TEST(StandinCrypto, Base64UrlRoundTripsAndRejectsForeignAlphabets) {
  // Inputs of 0 to 3 bytes cover every length remainder mod 3; encoded text must never contain
  // '+', '/' or '=' padding.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\xff\xfe\x00\x01", 4), std::string(100, '\xfb')}) {
    const std::string text = base64url_encode(bytes);
    EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
    EXPECT_EQ(base64url_decode(text), bytes) << text;
  }
  // Decoding refuses the standard alphabet's '+' and '/', padding, and a length that leaves one
  // character over (5 mod 4 = 1), which cannot form a byte.
  EXPECT_FALSE(base64url_decode("a+b/"));
  EXPECT_FALSE(base64url_decode("abcd="));
  EXPECT_FALSE(base64url_decode("abcde"));
}

TEST(StandinCrypto, PasswordsAreSaltedAndChecked) {
  // Two hashes of the same password must differ, which needs a random salt; the hex must not
  // contain the password; a trailing space fails; and a default hash matches nothing, not even the
  // empty password.
  const PasswordHash a = hash_password("pemo-demo");
  const PasswordHash b = hash_password("pemo-demo");
  EXPECT_NE(a.hash_hex, b.hash_hex);
  EXPECT_EQ(a.hash_hex.find("pemo-demo"), std::string::npos);
  EXPECT_TRUE(check_password(a, "pemo-demo"));
  EXPECT_FALSE(check_password(a, "pemo-demo "));
  EXPECT_FALSE(check_password(PasswordHash{}, ""));
}

TEST(StandinTime, ParsesServiceTimesAndRefusesOthers) {
  // Accepted are fractions of any length or none, and Z or a signed hh:mm offset, which is
  // subtracted (01:30 at +01:30 is 00:00 UTC); refused are an invalid leap day, a space separator,
  // no zone, hour 24, an empty fraction, and trailing text.
  const struct {
    const char* text;
    std::optional<std::int64_t> ms;
  } cases[] = {
      {"2025-01-01T00:00:00.000Z", 1'735'689'600'000},
      {"2025-01-01T00:00:00Z", 1'735'689'600'000},
      {"2025-01-01T01:30:00.5+01:30", 1'735'689'600'500},
      {"2024-12-31T23:59:59.999-00:00", 1'735'689'599'999},
      {"2000-02-29T00:00:00.000Z", 951'782'400'000},
      {"2001-02-29T00:00:00.000Z", std::nullopt},
      {"2025-01-01 00:00:00Z", std::nullopt},
      {"2025-01-01T00:00:00", std::nullopt},
      {"2025-01-01T24:00:00Z", std::nullopt},
      {"2025-01-01T00:00:00.Z", std::nullopt},
      {"2025-01-01T00:00:00Zjunk", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_iso_time(c.text), c.ms) << c.text;
  // Negative milliseconds format before the epoch: -1 gives the last millisecond of the previous
  // day, so the split into days and time of day rounds down, not toward zero.
  EXPECT_EQ(format_iso_time(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(format_iso_time(-1), "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_iso_time(1'735'689'599'999), "2024-12-31T23:59:59.999Z");
  // parse_day returns a count of days from the epoch that format_day turns back into the same
  // text; it needs two-digit month and day and a real calendar date.
  EXPECT_EQ(parse_day("2025-03-01"), 20'148);
  EXPECT_EQ(format_day(20'148), "2025-03-01");
  EXPECT_FALSE(parse_day("2025-3-1"));
  EXPECT_FALSE(parse_day("2025-04-31"));
}

TEST(StandinOptions, ReadsTheCommandLine) {
  // Options accept both '--name value' and '--name=value'.
  const auto o = parse_cli({"--port", "0", "--admin-key=k", "--data", "/tmp/x.json", "--jwt-secret", "s",
                            "--token-ttl", "5", "--demo-password", "pw"});
  ASSERT_TRUE(o) << o.error();
  EXPECT_EQ(o->port, 0);
  EXPECT_EQ(o->admin_key, "k");
  EXPECT_EQ(o->data_file, "/tmp/x.json");
  EXPECT_EQ(o->jwt_secret, "s");
  EXPECT_EQ(o->token_ttl_s, 5);
  EXPECT_EQ(o->demo_password, "pw");

  // Only --port is required: the token lifetime defaults to 3600 seconds, and the admin key and
  // JWT secret stay unset.
  const auto defaults = parse_cli({"--port", "54321"});
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->token_ttl_s, 3600);
  EXPECT_FALSE(defaults->admin_key);
  EXPECT_FALSE(defaults->jwt_secret);

  // Refused are: no port, a missing or non-numeric value, a port outside 0 to 65535, an unknown
  // option, a zero lifetime, an empty admin key, and a stray positional argument.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{},
                                             {"--port"},
                                             {"--port", "x"},
                                             {"--port", "70000"},
                                             {"--port", "-1"},
                                             {"--port", "1", "--bogus"},
                                             {"--port", "1", "--token-ttl", "0"},
                                             {"--port", "1", "--admin-key="},
                                             {"--port", "1", "extra"}}) {
    EXPECT_FALSE(parse_cli(bad)) << ::testing::PrintToString(bad);
  }
}

}  // namespace
}  // namespace pemo::standin
