#pragma once
// Input on KWin from a test: its fake-input protocol, which KWin offers
// when started without permission checks (tests/wayland-run kwin).
#include <wayland-client.h>

#include <cstdint>
#include <string>

#include "kde-fake-input-client-protocol.h"

namespace pemo::testing {

// One relative pointer motion through KWin's fake-input protocol, on a
// connection of its own; false when KWin refuses it.
inline bool kwin_pointer_motion() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  org_kde_kwin_fake_input* fake = nullptr;
  const wl_registry_listener listener{
      [](void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t) {
        if (std::string(interface) == org_kde_kwin_fake_input_interface.name) {
          *static_cast<org_kde_kwin_fake_input**>(data) = static_cast<org_kde_kwin_fake_input*>(
              wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 1));
        }
      },
      [](void*, wl_registry*, std::uint32_t) {}};
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &listener, &fake);
  wl_display_roundtrip(display);
  bool sent = false;
  if (fake != nullptr) {
    org_kde_kwin_fake_input_authenticate(fake, "pemo tests", "idle time");
    org_kde_kwin_fake_input_pointer_motion(fake, wl_fixed_from_int(5), wl_fixed_from_int(5));
    sent = wl_display_roundtrip(display) >= 0;
    org_kde_kwin_fake_input_destroy(fake);
  }
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return sent;
}

}  // namespace pemo::testing
