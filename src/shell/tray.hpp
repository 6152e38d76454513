#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/icon.hpp"
#include "platform/desktop/tray/tray.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "state/tray_status.hpp"

namespace pemo {

// The sides, in pixels, at which the tray icon carries its art: what panels
// of 16 to 48 pixels draw, and the same at double scale.
inline constexpr std::uint32_t kTrayIconSides[] = {16, 22, 24, 32, 44, 48, 64, 96};

// The application's icon art (the default window icon's drawing) at each of
// kTrayIconSides. Pure.
std::vector<RgbaIcon> tray_icon_pictures();

// Builds the items, the menu and the icon "pemo-tray" showing `pictures`
// (one picture at several sizes), and fills `status`. The first failure is
// returned. Main thread.
Status build_tray(TrayFacility& tray, const std::vector<RgbaIcon>& pictures, TrayStatus& status,
                  TrayFacility::MenuHandler handler);

// What a tray menu choice does; "show" and "selfhelp" bring the window with
// the activation token the tray host gave for the click. Main thread.
void handle_tray_menu(const std::string& id, DesktopShell& desktop, TrayFacility& tray);

}  // namespace pemo
