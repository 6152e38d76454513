#include "platform/serial_queue.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/manual_queue.hpp"

namespace pemo {
namespace {

TEST(GatedQueue, HoldsTasksUntilOpenThenKeepsTheirOrder) {
  testing::ManualQueue target;
  GatedQueue gate{target};
  std::vector<std::string> ran;
  gate.post([&] { ran.push_back("a"); });
  gate.post([&] { ran.push_back("b"); });
  target.run_all();
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(target.pending(), 0u);

  target.post([&] { ran.push_back("before"); });
  gate.open();
  gate.post([&] { ran.push_back("c"); });
  gate.open();
  target.run_all();
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "a", "b", "c"}));
}

}  // namespace
}  // namespace pemo
