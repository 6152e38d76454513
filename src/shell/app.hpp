#pragma once
#include "platform/desktop.hpp"
#include "platform/tray.hpp"

namespace pemo {

// Process entry: answers "--help" and "--version" (and refuses any other
// argument) without a display; with no arguments calls run(), which never
// returns.
int app_main(int argc, char** argv);

// Assembles and runs the application; the process ends when its event loop
// ends. Main thread.
[[noreturn]] void run();

// Close handler of the window "main": asks for the close to be cancelled and
// hides the window while a tray host shows the icon that brings it back;
// without one it minimises the window instead, so that it stays reachable.
// A failure of either is ignored. Main thread.
bool hide_main_on_close(DesktopShell& desktop, const TrayFacility& tray);

// Exit code when building the application manifest fails.
inline constexpr int kManifestFailureExitCode = 101;

// Exit code when no display can be opened.
inline constexpr int kNoDisplayExitCode = 1;

}  // namespace pemo
