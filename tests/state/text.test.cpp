#include "state/text.hpp"

#include <gtest/gtest.h>

namespace pemo {
namespace {

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  struct Case {
    std::string text;
    bool blank;
  };
  const std::vector<Case> cases = {
      {"", true},
      {" \t\n\v\f\r", true},
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80", true},                      // U+0085 U+00A0 U+1680
      {"\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9", true},  // U+2000 U+200A U+2028 U+2029
      {"\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", true},              // U+202F U+205F U+3000
      {" x ", false},
      {"\xE2\x80\x8B", false},  // U+200B zero width space
      {"\xE1\xA0\x8E", false},  // U+180E, no longer white space
      {"\xEF\xBB\xBF", false},  // U+FEFF
      {"\xA0", false},          // a lone continuation byte
      {"\xC2", false},          // a cut sequence
      {std::string("\0", 1), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.text));
    EXPECT_EQ(is_blank(c.text), c.blank);
  }
}

TEST(ParseJsonText, ErrorsNeverQuoteTheInput) {
  for (const std::string text :
       {R"({"access_token":"sekret)", "sekret", "[\"sekret\" sekret]", "{\"sekret\x01\"}"}) {
    SCOPED_TRACE(text);
    const auto parsed = parse_json_text(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error().find("sekret"), std::string::npos) << parsed.error();
    EXPECT_NE(parsed.error().find("line 1"), std::string::npos) << parsed.error();
  }
}

}  // namespace
}  // namespace pemo
