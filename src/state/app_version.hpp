#pragma once

namespace pemo {

// The application's version: shown by the page, sent with every state upload.
inline constexpr const char* kAppVersion = "1.11.7";

}  // namespace pemo
