/*
 * Test downloader answering from a url map that serve() and fail() fill, replacing any earlier
 * answer, while get() logs each url under the same mutex.
 */
#include "platform/testing/fake_downloader.hpp"

namespace pemo::testing {

void FakeDownloader::serve(const std::string& url, std::string body) {
  std::lock_guard lock(mu_);
  answers_.insert_or_assign(url, Result<std::string>(std::move(body)));
}

void FakeDownloader::fail(const std::string& url, std::string error) {
  std::lock_guard lock(mu_);
  answers_.insert_or_assign(url, Result<std::string>::error(std::move(error)));
}

Result<std::string> FakeDownloader::get(const std::string& url, std::size_t max_bytes) {
  std::lock_guard lock(mu_);
  requests_.push_back(url);
  const auto it = answers_.find(url);
  // An unknown url is still logged above and answers as a 404.
  if (it == answers_.end()) return Result<std::string>::error(download_status_error(404));
  // Only a served body is size-checked: with max_bytes 10 a 10-byte body passes and an 11-byte one
  // fails.
  if (it->second && it->second->size() > max_bytes) {
    return Result<std::string>::error(download_too_large_error(max_bytes));
  }
  return it->second;
}

std::vector<std::string> FakeDownloader::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace pemo::testing
