#pragma once
#include <cstddef>
#include <fstream>
#include <string>

namespace pemo::testing {

// A size field of /proc/self/status in KiB ("VmRSS:", "VmHWM:"); 0 when absent.
inline std::size_t status_kib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::string(field).size()));
  }
  return 0;
}

// Starts the peak resident size ("VmHWM:") afresh from the current size.
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace pemo::testing
