/*
 * Resolves the running executable through /proc and restarts by exec'ing it under the user's
 * starting umask.
 */
#include "platform/system/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/system/private_files.hpp"

namespace pemo {

Result<std::filesystem::path> executable_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Result<std::filesystem::path>::error("/proc/self/exe: " + ec.message());
  return path;
}

Status restart_process(const std::filesystem::path& executable) {
  char* const argv[] = {const_cast<char*>("pemo"), nullptr};
  // The new image starts with the umask the user gave this one.
  int error = 0;
  with_start_umask([&] {
    ::execv(executable.c_str(), argv);
    // Read inside the lambda straight after execv, which returns only on failure; the umask is
    // restored before the error is reported.
    error = errno;
  });
  return Status::error(std::strerror(error));
}

}  // namespace pemo
