#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/http/download.hpp"

namespace pemo::testing {

// Downloader double: answers from a table of URLs (an unknown URL answers
// status 404) and keeps the size cap like the real one; time limits do not
// apply. Records every request. Thread-safe.
class FakeDownloader final : public Downloader {
 public:
  void serve(const std::string& url, std::string body);
  void fail(const std::string& url, std::string error);
  Result<std::string> get(const std::string& url, const DownloadLimits& limits) override;
  Status save(const std::string& url, const DownloadLimits& limits, int fd) override;
  std::vector<std::string> requests() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, Result<std::string>> answers_;
  std::vector<std::string> requests_;
};

}  // namespace pemo::testing
