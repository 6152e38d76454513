/*
 * Checks the backend helpers against fixed tables of expected output: joining a base URL with a
 * path, the failure text for an HTTP status, the order of request headers, the JSON text of a
 * double, and whether a reply body counts as one JSON value. Each test runs its cases through one
 * helper and compares exact strings, so any change in spacing or wording in those helpers shows up
 * here.
 */
#include "state/convention.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace pemo {
namespace {

// Any number of trailing slashes on the base is dropped before the path is added. A space after
// the slash stops the trimming, so "/ " stays in the URL. A base of "/" or "" leaves just the
// path.
TEST(BackendConvention, JoinsUrlsWithoutTrailingSlashes) {
  struct Case {
    const char* base;
    const char* url;
  };
  const Case cases[] = {
      {"https://x.supabase.co", "https://x.supabase.co/rest/v1/t"},
      {"https://x.supabase.co///", "https://x.supabase.co/rest/v1/t"},
      {"https://x.supabase.co/ ", "https://x.supabase.co/ /rest/v1/t"},
      {"https://x.supabase.co/base/", "https://x.supabase.co/base/rest/v1/t"},
      {"/", "/rest/v1/t"},
      {"", "/rest/v1/t"},
  };
  // The base is streamed after the check so that a failure names the case that broke.
  for (const auto& c : cases) EXPECT_EQ(join_url(c.base, "/rest/v1/t"), c.url) << c.base;
}

// Each text keeps the label and the number. Known codes add their phrase, with 203 spelled without
// a hyphen. Codes outside the table, such as 306, 599 or 0, get one fixed marker instead.
TEST(BackendConvention, ReasonPhrasesComeFromTheFixedTable) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {
      {404, "L: 404 Not Found"},
      {409, "L: 409 Conflict"},
      {203, "L: 203 Non Authoritative Information"},
      {418, "L: 418 I'm a teapot"},
      {511, "L: 511 Network Authentication Required"},
      {306, "L: 306 <unknown status code>"},
      {599, "L: 599 <unknown status code>"},
      {0, "L: 0 <unknown status code>"},
  };
  for (const auto& c : cases) EXPECT_EQ(status_failure_text("L", c.status), c.text);
}

// The expected order is Authorization when there is a token, then apikey, then the extra headers
// as given, then Content-Type last when the flag is set.
TEST(BackendConvention, HeaderOrder) {
  using H = std::vector<HttpHeader>;
  EXPECT_EQ(backend_headers("t", "k", {}, false), (H{{"Authorization", "Bearer t"}, {"apikey", "k"}}));
  EXPECT_EQ(backend_headers("t", "k", {{"Prefer", "p"}}, true), (H{{"Authorization", "Bearer t"},
                                                                   {"apikey", "k"},
                                                                   {"Prefer", "p"},
                                                                   {"Content-Type", "application/json"}}));
  // An extra content type is not repeated; the token renewal sends no token.
  EXPECT_EQ(backend_headers(std::nullopt, "k", {{"Content-Type", "application/json"}}, true),
            (H{{"apikey", "k"}, {"Content-Type", "application/json"}}));
}

// Whole values keep ".0" so they still read as floats, and -0.0 keeps its sign. From 1e21 the text
// switches to exponent form. Infinity becomes null because JSON has no literal for it.
TEST(BackendConvention, FloatsInTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.5, "0.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1 + 0.2, "0.30000000000000004"},
      {123456789.0, "123456789.0"},
      {5e-324, "5e-324"},
      {1e21, "1e+21"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json_float_text(c.value), c.text);
  // These values have long shortest forms, up to the largest finite double, so they are checked by
  // reading the text back with strtod rather than against a literal.
  for (double v : {0.1, 1.0 / 3.0, 2.5e-8, 1.7976931348623157e308}) {
    EXPECT_EQ(std::strtod(json_float_text(v).c_str(), nullptr), v);
  }
}

}  // namespace
}  // namespace pemo

namespace pemo {
namespace {

// A reply must be exactly one JSON value, with only white space around it. Nesting 127 deep is
// accepted, while 200,000 levels must fail rather than exhaust the stack. A leading byte-order
// mark, an empty body, two values and a cut-off value are all refused.
TEST(ParseJsonReply, OnlyOneBoundedJsonValueIsAReply) {
  struct Case {
    const char* what;
    std::string body;
    bool ok;
  };
  const Case cases[] = {
      {"object with white space", " \r\n\t{\"a\":[1,2]} \n", true},
      {"127 levels", std::string(127, '[') + std::string(127, ']'), true},
      {"200,000 levels", std::string(200'000, '[') + std::string(200'000, ']'), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"empty", "", false},
      {"two values", "{} {}", false},
      {"broken off", "{\"a\":", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto reply = parse_json_reply(c.body);
    EXPECT_EQ(static_cast<bool>(reply), c.ok);
    // The message is read only when the reply failed as expected, so an unexpected success never
    // has error() called on it.
    if (!c.ok && !reply) {
      EXPECT_EQ(reply.error(), "error decoding response body");
    }
  }
}

}  // namespace
}  // namespace pemo
