/*
 * Both kinds of spawn share one queue, so the test runs every task itself, in spawn order.
 */
#include "platform/core/doubles/manual_runtime.hpp"

namespace pemo::testing {

void ManualRuntime::spawn(std::function<void()> task) { tasks_.post(std::move(task)); }

void ManualRuntime::spawn_long(std::function<void()> task) { spawn(std::move(task)); }

}  // namespace pemo::testing
