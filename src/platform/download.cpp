/*
 * Builds the two failure texts that downloaders share: a refused HTTP status, and a body past the
 * byte cap.
 */
#include "platform/download.hpp"

namespace pemo {

std::string download_status_error(long status) { return "il server ha risposto " + std::to_string(status); }

std::string download_too_large_error(std::size_t max_bytes) {
  return "file più grande del limite di " + std::to_string(max_bytes) + " byte";
}

}  // namespace pemo
