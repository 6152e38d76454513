#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace pemo {

// A version 4 UUID from 16 bytes of the operating system's random source, in
// lower case with hyphens (8-4-4-4-12 hex digits). Any thread.
std::string random_uuid_v4();

// The UUID form of the given bytes with the version (4) and variant (10)
// bits set. Pure.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

}  // namespace pemo
