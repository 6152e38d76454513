#pragma once
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/core/result.hpp"

namespace pemo {

// What one download may cost before it is given up.
struct DownloadLimits {
  // Largest body, in bytes (after any content decoding). An announced
  // Content-Length above it fails before the body is read.
  std::size_t max_bytes = 0;
  // The whole transfer, connection and redirects included; zero: no limit.
  std::chrono::milliseconds overall{0};
  // Throughput floor: fewer than `floor_bytes_per_s` bytes a second on
  // average over `floor_window` (whole seconds, at least one) fails.
  // Zero: only a transfer that moves no byte for `floor_window` fails.
  std::size_t floor_bytes_per_s = 0;
  std::chrono::seconds floor_window{60};
  // Asks for and unpacks compressed bodies (gzip, deflate, br). Off, the
  // body arrives as the server stores it.
  bool accept_compressed = true;
};

// Fetches one file over HTTPS (the updater's manifest and update files).
// Blocking: call it from a thread of its own, never from the main thread or
// a runtime worker. Safe to use from several threads at once.
class Downloader {
 public:
  virtual ~Downloader() = default;
  // GET `url`, following redirects; the body of a 2xx reply, owned by the
  // caller. Fails with a text on a transport or certificate failure, on any
  // other status and when a limit is passed.
  virtual Result<std::string> get(const std::string& url, const DownloadLimits& limits) = 0;
  // The same, writing the body to the open file `fd` (not owned) from its
  // current offset instead of memory. On failure the file holds whatever
  // arrived: the caller discards it.
  virtual Status save(const std::string& url, const DownloadLimits& limits, int fd) = 0;
};

// The failure texts shared by every implementation.
std::string download_status_error(long status);
std::string download_too_large_error(std::size_t max_bytes);
std::string download_timeout_error(std::chrono::milliseconds overall);
std::string download_too_slow_error(std::size_t floor_bytes_per_s, std::chrono::seconds window);
std::string download_write_error(int errno_value);

}  // namespace pemo
