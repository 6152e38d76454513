#include "monitor/siphash.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace pemo {
namespace {

// Published SipHash-1-3 answers (reference implementation, both keys 0) for
// the messages 00 01 02 ... of each length: around the 8-byte block edges.
TEST(Siphash13, MatchesKnownAnswersWithZeroKeys) {
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } cases[] = {
      {0, 0xd1fba762150c532cULL},  {1, 0x68a914128e01e473ULL},  {2, 0x010bac45c41e3669ULL},
      {3, 0x4d4c9a4a8ef6e0adULL},  {7, 0x2f098ab0c751325aULL},  {8, 0xead411e67ebe2eeaULL},
      {9, 0x75927f9d95124362ULL},  {15, 0xf30eb725bb91c9eaULL}, {16, 0x8972188433a5c5b7ULL},
      {17, 0x4883c49a2c009c1dULL},
  };
  for (const auto& c : cases) {
    std::vector<std::uint8_t> message(c.length);
    std::iota(message.begin(), message.end(), std::uint8_t{0});
    EXPECT_EQ(siphash13(message), c.hash) << "length " << c.length;
  }
}

}  // namespace
}  // namespace pemo
