/*
 * Checks how the app reads an access token: unpadded base64url decoding, then taking the account
 * id from the payload's 'sub' claim, with no signature check. Each test is a case table run in one
 * loop, and the helpers access_token_with and b64url build the token text.
 */
#include "state/access_token.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "support/access_tokens.hpp"

namespace pemo {
namespace {

using testing::access_token_with;
using testing::b64url;

TEST(Base64UrlUnpadded, DecodesByTheTokenRules) {
  // Leftover bits that make no full byte are ignored, and a single trailing character yields no
  // byte rather than an error; padding, '+', '/' and spaces make the whole text invalid.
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

// The account a token belongs to is its payload's text claim "sub", and
// nothing else that looks like it.
TEST(AccountFromAccessToken, IsThePayloadsTextClaimSub) {
  // Only the second dot-separated segment is read, so a token with no signature part still works,
  // while no dot, an empty or padded payload, or sub only in the first segment gives no account;
  // JSON escapes in sub are decoded to UTF-8.
  struct Case {
    const char* what;
    std::string access_token;
    std::optional<std::string> account;
  } cases[] = {
      {"sub", access_token_with(R"({"sub":"u-1","email":"a@b.it"})"), "u-1"},
      {"UTF-8 sub", access_token_with(R"({"sub":"utente-\u00e8"})"), "utente-\xc3\xa8"},
      {"no signature part", "hdr." + b64url(R"({"sub":"u-1"})"), "u-1"},
      {"no sub", access_token_with(R"({"email":"a@b.it"})"), std::nullopt},
      {"sub a number", access_token_with(R"({"sub":5})"), std::nullopt},
      {"sub null", access_token_with(R"({"sub":null})"), std::nullopt},
      {"sub only nested", access_token_with(R"({"user":{"sub":"u-1"}})"), std::nullopt},
      {"sub only in the header", b64url(R"({"sub":"u-1"})") + "." + b64url("{}") + ".sig", std::nullopt},
      {"payload an array", access_token_with(R"(["sub","u-1"])"), std::nullopt},
      {"payload padded", "hdr." + b64url(R"({"sub":"u-1"})") + "==.sig", std::nullopt},
      {"payload empty", "hdr..sig", std::nullopt},
      {"no dot", b64url(R"({"sub":"u-1"})"), std::nullopt},
      {"empty token", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(account_from_access_token(c.access_token), c.account) << c.what;
}

}  // namespace
}  // namespace pemo
