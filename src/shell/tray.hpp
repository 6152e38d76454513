#pragma once
#include <string>

#include "platform/desktop/icon.hpp"
#include "platform/desktop/tray/tray.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "state/tray_status.hpp"

namespace pemo {

// Builds the items, the menu and the icon "pemo-tray", and fills `status`.
// The first failure is returned. Main thread.
Status build_tray(TrayFacility& tray, const RgbaIcon& icon, TrayStatus& status,
                  TrayFacility::MenuHandler handler);

// What a tray menu choice does; "show" and "selfhelp" bring the window with
// the activation token the tray host gave for the click. Main thread.
void handle_tray_menu(const std::string& id, DesktopShell& desktop, TrayFacility& tray);

}  // namespace pemo
