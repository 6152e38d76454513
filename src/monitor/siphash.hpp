#pragma once
#include <cstdint>
#include <span>

namespace pemo {

// SipHash-1-3 with both keys 0: a fast 64-bit hash for telling values apart
// inside the process. Not a MAC (the key is public).
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

}  // namespace pemo
