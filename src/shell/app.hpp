#pragma once
#include "platform/desktop.hpp"

namespace pemo {

// Process entry: calls run(), which never returns.
int app_main(int argc, char** argv);

// Assembles and runs the application; the process ends when its event loop
// ends. Main thread.
[[noreturn]] void run();

// Close handler of the window "main": hides the window (a failure to hide is
// ignored) and asks for the close to be cancelled. Main thread.
bool hide_main_on_close(DesktopShell& desktop);

// Exit code when building the application manifest fails.
inline constexpr int kManifestFailureExitCode = 101;

}  // namespace pemo
