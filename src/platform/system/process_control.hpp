#pragma once
#include <filesystem>

#include "platform/core/result.hpp"

namespace pemo {

// The program's executable file, resolved from /proc/self/exe. Resolve it
// at start-up: once an update has replaced the file, /proc/self/exe names
// the old, deleted one. Any thread.
Result<std::filesystem::path> executable_path();

// Restarts the program: replaces the process image with a fresh start of
// `executable` (no arguments of its own). Returns only on failure.
// Main thread.
Status restart_process(const std::filesystem::path& executable);

}  // namespace pemo
