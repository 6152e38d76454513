/*
 * Tests run_on_stack_thread. The callback runs on another thread with the requested stack, and the
 * call waits for it. A size that cannot start a thread returns an error text.
 */
#include "platform/core/stack_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace pemo {
namespace {

TEST(StackThread, RunsOnAnotherThreadWithTheRequestedStackAndWaits) {
  std::size_t seen = 0;
  std::thread::id id;
  auto st = run_on_stack_thread(8 * 1024 * 1024, [&] {
    seen = current_thread_stack_size();
    id = std::this_thread::get_id();
  });
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(seen, 8u * 1024 * 1024);
  EXPECT_NE(id, std::this_thread::get_id());
}

TEST(StackThread, ReportsAThreadThatCannotStart) {
  // The FAIL inside fails the test if the callback runs at all.
  auto st = run_on_stack_thread(1, [] { FAIL() << "must not run"; });
  ASSERT_FALSE(st.ok());
  EXPECT_FALSE(st.error().empty());
}

}  // namespace
}  // namespace pemo
