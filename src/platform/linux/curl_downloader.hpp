#pragma once
#include <string>

#include "platform/download.hpp"

namespace pemo {

// Downloader on libcurl: HTTPS only (redirects included), certificates and
// host names verified, at most `max_redirects` redirects. A connection
// that cannot be made within `connect_timeout_s` seconds, or a transfer
// that moves no byte for `stall_timeout_s` seconds, fails; a slow but
// moving transfer is never cut off.
class CurlDownloader final : public Downloader {
 public:
  struct Options {
    long connect_timeout_s = 30;
    long stall_timeout_s = 60;
    long max_redirects = 5;
    std::string ca_file;  // trusted certificates (PEM); empty: the system's store
    std::string user_agent = "Pemo";
  };

  CurlDownloader();  // default options
  explicit CurlDownloader(Options options);
  Result<std::string> get(const std::string& url, std::size_t max_bytes) override;

 private:
  Options options_;
};

}  // namespace pemo
