#pragma once
#include "monitor/monitor_context.hpp"

namespace pemo {

// Starts the activity monitor once per process, when consent is given, the
// backend URL and key are not blank and a session is stored: marks it
// started, sets the tooltip "Pemo — monitoraggio attivo", settles the device
// id (a random one for this process when the credential store fails) and
// spawns the state client and the intervention poller with copies of the
// settings of this moment. Never fails: its failures are diagnostics. Main
// thread (any thread works: the start is one atomic exchange).
void start_monitoring(const MonitorContext& ctx);

}  // namespace pemo
