/*
 * Tests read_prompt_stat_row and read_prompt_stat_rows, which turn JSON into PromptStatRow values
 * holding a week string and two u32 counts, shown and answered. Rows are accepted as objects with
 * those three fields, extra keys ignored, or as three-element arrays in the order week, shown,
 * answered. Failures must match exact messages naming what was expected.
 */
#include "backend/prompt_stats.hpp"

#include <gtest/gtest.h>

namespace pemo {
namespace {

using nlohmann::json;

TEST(PromptStatRowReader, AcceptsObjectsAndThreeElementArrays) {
  struct Case {
    const char* input;
    PromptStatRow row;
  };
  const Case cases[] = {
      {R"({"iso_week":"2025-W07","shown":5,"answered":7})", {"2025-W07", 5, 7}},
      {R"(["2025-W07",5,7])", {"2025-W07", 5, 7}},
      {R"({"answered":0,"note":[1,2],"shown":4294967295,"iso_week":""})", {"", 4294967295u, 0}},
  };
  for (const auto& c : cases) {
    const auto row = read_prompt_stat_row(json::parse(c.input));
    ASSERT_TRUE(row) << c.input << ": " << row.error();
    EXPECT_EQ(*row, c.row) << c.input;
  }
}

TEST(PromptStatRowReader, NamesWhatItExpected) {
  struct Case {
    const char* input;
    const char* error;
  };
  const Case cases[] = {
      {R"({"iso_week":"w","shown":5})", "missing field `answered`"},
      {R"({})", "missing field `iso_week`"},
      {R"({"iso_week":"w","answered":1})", "missing field `shown`"},
      {R"({"iso_week":"w","shown":4294967296,"answered":1})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"iso_week":"w","shown":-1,"answered":1})", "invalid value: integer `-1`, expected u32"},
      {R"({"iso_week":"w","shown":5.0,"answered":1})", "invalid type: floating point `5.0`, expected u32"},
      {R"({"iso_week":"w","shown":3e0,"answered":1})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"iso_week":7,"shown":1,"answered":1})", "invalid type: integer `7`, expected a string"},
      // Members are examined in ascending key order: answered first.
      {R"({"shown":"x","answered":"y","iso_week":1})", "invalid type: string \"y\", expected u32"},
      {R"({"shown":"x"})", "invalid type: string \"x\", expected u32"},
      {R"(["w",1])", "invalid length 2, expected struct PromptStatRow with 3 elements"},
      {R"([])", "invalid length 0, expected struct PromptStatRow with 3 elements"},
      {R"(["w",1,2,3])", "invalid length 4, expected fewer elements in array"},
      // A wrong element is reported before a short length.
      {R"([5])", "invalid type: integer `5`, expected a string"},
      {R"(["w",1.5])", "invalid type: floating point `1.5`, expected u32"},
      {R"("2025-W07")", "invalid type: string \"2025-W07\", expected struct PromptStatRow"},
      {R"(null)", "invalid type: null, expected struct PromptStatRow"},
  };
  for (const auto& c : cases) {
    const auto row = read_prompt_stat_row(json::parse(c.input));
    ASSERT_FALSE(row) << c.input;
    EXPECT_EQ(row.error(), c.error) << c.input;
  }
}

TEST(PromptStatRowReader, TheFirstBadElementEndsTheList) {
  // The first row is valid; the second lacks shown and answered, and shown is named first, so the
  // third row is never examined.
  const auto rows = read_prompt_stat_rows(json::parse(R"([["a",1,1],{"iso_week":"b"},[1]])"));
  ASSERT_FALSE(rows);
  EXPECT_EQ(rows.error(), "missing field `shown`");
  // An object passed where a list is wanted is reported as a map.
  EXPECT_EQ(read_prompt_stat_rows(json::object()).error(), "invalid type: map, expected a sequence");
}

}  // namespace
}  // namespace pemo
