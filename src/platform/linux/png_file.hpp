#pragma once
#include <filesystem>

#include "platform/icon.hpp"
#include "platform/result.hpp"

namespace pemo {

// Writes `icon` to `file` as a PNG (replacing it), through gdk-pixbuf; the
// error is gdk-pixbuf's text. Any thread.
Status save_png(const RgbaIcon& icon, const std::filesystem::path& file);

}  // namespace pemo
