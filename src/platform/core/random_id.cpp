#include "platform/core/random_id.hpp"

#include <sodium.h>

namespace pemo {

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[bytes[i] >> 4];
    out += kHex[bytes[i] & 0x0F];
  }
  return out;
}

std::string random_uuid_v4() {
  // Idempotent and thread-safe. It fails only when the random source cannot
  // be opened; randombytes_buf then aborts rather than give weak bytes.
  [[maybe_unused]] const int initialised = sodium_init();
  std::array<std::uint8_t, 16> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  return format_uuid_v4(bytes);
}

}  // namespace pemo
