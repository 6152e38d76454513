#pragma once
#include "platform/result.hpp"

namespace pemo {

// Restarts the program: replaces the process image with a fresh start of the
// same executable (no arguments of its own). Returns only on failure.
// Main thread.
Status restart_process();

}  // namespace pemo
