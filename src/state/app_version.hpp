#pragma once
#include "build_settings.hpp"

namespace pemo {

// The application's version: shown by the page, sent with every state upload.
// It is the project version of CMakeLists.txt, which the package carries too.
inline constexpr const char* kAppVersion = build::kVersion;

}  // namespace pemo
