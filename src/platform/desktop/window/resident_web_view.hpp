#pragma once

#include <webkit2/webkit2.h>

namespace pemo {

// How the program's web view is set up to stay open all day behind the tray.
// Main thread only.

// A web context whose processes hand memory back past a modest limit and
// cache nothing; its data lives under the given folders. The caller owns the
// returned reference.
WebKitWebContext* new_resident_web_context(const char* data_dir, const char* cache_dir);

// WebKit's feature that slows the timers of a hidden page (WebKitGTK 2.42
// and later name their features).
inline constexpr const char* kHiddenPageTimerThrottling = "HiddenPageDOMTimerThrottling";

// Drawn without a GL compositor and without the media and 3D machinery a
// plain document page never uses; a hidden page's timers keep their pace.
void configure_resident_web_view(WebKitSettings* settings);

}  // namespace pemo
