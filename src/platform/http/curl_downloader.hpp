#pragma once
#include <string>

#include "platform/http/download.hpp"

namespace pemo {

// Downloader on libcurl's easy interface, on the calling thread: HTTPS only
// (redirects included), certificates and host names verified, at most
// `max_redirects` redirects. A connection that cannot be made within
// `connect_timeout_s` seconds fails; every other limit comes with the call.
class CurlDownloader final : public Downloader {
 public:
  struct Options {
    long connect_timeout_s = 30;
    long max_redirects = 5;
    std::string ca_file;  // trusted certificates (PEM); empty: the system's store
    std::string user_agent = "Pemo";
  };

  CurlDownloader();  // default options
  explicit CurlDownloader(Options options);
  Result<std::string> get(const std::string& url, const DownloadLimits& limits) override;
  Status save(const std::string& url, const DownloadLimits& limits, int fd) override;

 private:
  Options options_;
};

}  // namespace pemo
