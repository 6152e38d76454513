/*
 * Restarts the program by executing its own binary anew; execv returns only on failure, reported
 * through errno.
 */
#include "platform/process_control.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pemo {

Status restart_process() {
  char* const argv[] = {const_cast<char*>("pemo"), nullptr};
  ::execv("/proc/self/exe", argv);
  return Status::error(std::strerror(errno));
}

}  // namespace pemo
