/*
 * Checks the FakeClock and ManualRuntime doubles: sleeps advance both clocks and throw Stop past a
 * set count, and run_all drains tasks, including ones spawned while it runs.
 */
#include "platform/core/doubles/fake_clock.hpp"

#include <gtest/gtest.h>

#include "platform/core/doubles/manual_runtime.hpp"

namespace pemo::testing {

TEST(FakeClock, SleepAdvancesBothClocksAndStopsAtTheLimit) {
  // Monotonic time starts at 100 and wall time at 5000, so after sleeping 60000 and 30 ms they
  // read 60130 and 65030.
  FakeClock clock(100, 5000);
  clock.stop_after_sleeps(2);
  clock.sleep_ms(60'000);
  clock.sleep_ms(30);
  EXPECT_EQ(clock.monotonic_ms(), 60'130);
  EXPECT_EQ(clock.wall_ms(), 65'030);
  // The third sleep is past the limit of two, so it throws and is not recorded.
  EXPECT_THROW(clock.sleep_ms(1), FakeClock::Stop);
  EXPECT_EQ(clock.sleeps(), (std::vector<std::int64_t>{60'000, 30}));
}

TEST(ManualRuntime, RunsTasksSpawnedByTasks) {
  FakeClock clock;
  ManualRuntime rt(clock);
  std::vector<int> order;
  rt.spawn([&] {
    order.push_back(1);
    rt.spawn([&] { order.push_back(3); });
  });
  rt.spawn_long([&] { order.push_back(2); });
  rt.run_all();
  // The nested task runs after spawn_long's task, so work spawned during a run is queued behind
  // what was already waiting.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

}  // namespace pemo::testing
