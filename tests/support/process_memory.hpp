#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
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

// The sanitizer keeps freed blocks resident for a while, which would hide
// what a test's work itself costs: memory figures are taken in a copy of the
// running test without that quarantine. True in that copy; in the test
// itself, runs the copy, expects it to pass and answers false.
inline bool in_peak_memory_copy() {
  if (std::getenv("PEMO_PEAK_CHILD") != nullptr) return true;
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "PEMO_PEAK_CHILD=1 ASAN_OPTIONS=quarantine_size_mb=0 '" + self +
                              "' --gtest_filter=" + test->test_suite_name() + "." + test->name();
  EXPECT_EQ(std::system(command.c_str()), 0);
  return false;
}

}  // namespace pemo::testing
