/*
 * Checks RepeatedKeyFilter::seen_before, which records each event it is given and answers true
 * only when an identical event was already among those it remembers. The filter keeps at most
 * kRemembered events and drops the oldest first.
 */
#include "platform/desktop/window/repeated_key_filter.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace pemo {
namespace {

constexpr int kPress = 0;
constexpr int kRelease = 1;
constexpr std::uint32_t kKpAdd = 0xffab;

TEST(RepeatedKeyFilter, TellsAnEventPassedAgainFromANewOne) {
  struct Case {
    const char* what;
    std::vector<KeyEventIdentity> passed;
    std::vector<bool> seen_before;
  };
  // Only an exact match of all four fields counts as seen before. A different time, type, keyval
  // or hardware code makes a new event, and all-zero fields are no special case.
  const Case cases[] = {
      {"one press", {{kPress, kKpAdd, 86, 1000}}, {false}},
      {"the press again after its release (the page's answer)",
       {{kPress, kKpAdd, 86, 1000}, {kRelease, kKpAdd, 86, 1041}, {kPress, kKpAdd, 86, 1000}},
       {false, false, true}},
      {"the press again at once", {{kPress, kKpAdd, 86, 1000}, {kPress, kKpAdd, 86, 1000}}, {false, true}},
      {"a double press: two times", {{kPress, kKpAdd, 86, 1000}, {kPress, kKpAdd, 86, 1200}}, {false, false}},
      {"press and release at the same time",
       {{kPress, kKpAdd, 86, 1000}, {kRelease, kKpAdd, 86, 1000}},
       {false, false}},
      {"two keys at the same time", {{kPress, 'h', 43, 1000}, {kPress, 'b', 56, 1000}}, {false, false}},
      {"one key, another keyval (a layout change)",
       {{kPress, 'h', 43, 1000}, {kPress, 'H', 43, 1000}},
       {false, false}},
      {"all fields zero is an event like another", {{0, 0, 0, 0}, {0, 0, 0, 0}}, {false, true}},
  };
  for (const auto& c : cases) {
    RepeatedKeyFilter filter;
    std::vector<bool> seen;
    // Each case starts with a fresh filter, so nothing carries over between cases.
    for (const auto& event : c.passed) seen.push_back(filter.seen_before(event));
    EXPECT_EQ(seen, c.seen_before) << c.what;
  }
}

TEST(RepeatedKeyFilter, ForgetsAnEventOnlyAfterTheLastItRemembers) {
  RepeatedKeyFilter filter;
  const KeyEventIdentity first{kPress, kKpAdd, 86, 1};
  filter.seen_before(first);
  // first at time 1 plus times 2 to kRemembered fill the memory exactly, with first still the
  // oldest.
  for (std::uint32_t t = 2; t <= RepeatedKeyFilter::kRemembered; ++t)
    filter.seen_before({kPress, 'a', 38, t});
  EXPECT_TRUE(filter.seen_before(first));
  // One more event pushes out the oldest, first. The true answer just before it therefore did not
  // renew first's place in the memory.
  filter.seen_before({kPress, 'a', 38, 1000});
  EXPECT_FALSE(filter.seen_before(first));
}

}  // namespace
}  // namespace pemo
