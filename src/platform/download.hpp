#pragma once
#include <cstddef>
#include <string>

#include "platform/result.hpp"

namespace pemo {

// Fetches one whole file over HTTPS into memory (the updater's manifest and
// update files). Blocking: call it from a runtime task, never from the main
// thread. Safe to use from several threads at once; the caller owns the
// returned bytes.
class Downloader {
 public:
  virtual ~Downloader() = default;
  // GET `url`, following redirects; the body of a 2xx reply. Fails with a
  // text on a transport or certificate failure, on any other status, and
  // when the body is larger than `max_bytes` bytes.
  virtual Result<std::string> get(const std::string& url, std::size_t max_bytes) = 0;
};

// The failure texts shared by every implementation.
std::string download_status_error(long status);
std::string download_too_large_error(std::size_t max_bytes);

}  // namespace pemo
