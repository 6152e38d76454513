#pragma once
#include <filesystem>

#include "platform/core/result.hpp"
#include "platform/desktop/icon.hpp"

namespace pemo {

// Writes `icon` to `file` as a PNG (replacing it), through gdk-pixbuf; the
// error is gdk-pixbuf's text. Any thread.
Status save_png(const RgbaIcon& icon, const std::filesystem::path& file);

}  // namespace pemo
