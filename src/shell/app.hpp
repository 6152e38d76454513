#pragma once
#include <functional>
#include <ostream>

#include "platform/core/serial_queue.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/desktop/tray/tray.hpp"
#include "platform/desktop/window/desktop.hpp"
#include "platform/system/environment.hpp"
#include "state/app_state.hpp"

namespace pemo {

// Process entry: answers "--help" and "--version" (and refuses any other
// argument) without a display; with no arguments calls run(), which never
// returns.
int app_main(int argc, char** argv);

// Assembles and runs the application; the process ends when its event loop
// ends. Main thread.
[[noreturn]] void run();

// Puts start-up's steps on the local queue, ahead of every page command:
// first the loading of the configuration (after moving old-style tokens
// into the credential store), which no command may pass; then the
// monitor's start, which get_current_indices may pass while it waits on the
// credential store, as it may pass a command. `credentials` is the store as
// the queue's tasks see it. References are kept until the steps have run;
// start-up owns them for the life of the process. Main thread.
void queue_start_up(ThreadSerialQueue& local_queue, const Environment& env, CredentialStore& credentials,
                    AppState& state, std::function<void()> start_monitoring, std::ostream& diagnostics);

// Close handler of the window "main": asks for the close to be cancelled and
// hides the window while a tray host shows the icon that brings it back;
// without one it minimises the window instead, so that it stays reachable.
// A failure of either is ignored. Main thread.
bool hide_main_on_close(DesktopShell& desktop, const TrayFacility& tray);

// Exit code when building the application manifest fails.
inline constexpr int kManifestFailureExitCode = 101;

// Exit code when no display can be opened.
inline constexpr int kNoDisplayExitCode = 1;

// Exit code when Pemo already runs in the session but does not answer, or
// the session bus cannot settle which start runs.
inline constexpr int kRefusedStartExitCode = 3;

}  // namespace pemo
