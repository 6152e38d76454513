/*
 * Keeps the flag in one relaxed atomic, so any thread may set or read it without ordering.
 */
#include "monitor/context_flag.hpp"

#include <atomic>

namespace pemo {

namespace {
std::atomic<bool> flag{false};
}  // namespace

void set_context_adjusted(bool value) { flag.store(value, std::memory_order_relaxed); }

bool context_adjusted() { return flag.load(std::memory_order_relaxed); }

}  // namespace pemo
