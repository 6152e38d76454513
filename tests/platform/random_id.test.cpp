/*
 * Checks that format_uuid_v4 forces the version digit to 4 and the variant bits whatever its 16
 * bytes hold, and that random_uuid_v4 returns lowercase ids of that form that differ between two
 * calls.
 */
#include "platform/core/random_id.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace pemo {
namespace {

TEST(RandomId, FormatSetsVersionAndVariant) {
  std::array<std::uint8_t, 16> zeros{};
  std::array<std::uint8_t, 16> ones;
  ones.fill(0xFF);
  EXPECT_EQ(format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
  // All-ones bytes show which bits are cleared: the variant digit comes out b, not f.
  EXPECT_EQ(format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

TEST(RandomId, FreshIdsAreVersion4AndDiffer) {
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  const auto a = random_uuid_v4();
  const auto b = random_uuid_v4();
  EXPECT_TRUE(std::regex_match(a, form)) << a;
  EXPECT_TRUE(std::regex_match(b, form)) << b;
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace pemo
