#pragma once
#include <cstdint>
#include <string>

namespace pemo {

// The executable of process `pid` (/proc/PID/exe); empty when there is no such
// process or it cannot be read (another user's process, pid 0).
std::string executable_of(std::uint32_t pid);

// Milliseconds of CLOCK_MONOTONIC, wrapping at 2^32: the tick count of every
// Linux activity source.
std::uint32_t monotonic_tick_ms();

}  // namespace pemo
