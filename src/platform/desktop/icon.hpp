#pragma once
#include <cstdint>
#include <vector>

namespace pemo {

// 8-bit RGBA pixels, row by row.
struct RgbaIcon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

}  // namespace pemo
