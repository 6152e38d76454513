/*
 * Answers each URL from a mutex-guarded table of canned bodies or errors and logs every URL asked
 * for. save() goes through get(), so both share the lookup, the size cap and the request log, and
 * save() then writes the body to the descriptor. Serving or failing a URL again replaces its
 * earlier answer.
 */
#include "platform/http/doubles/fake_downloader.hpp"

#include <unistd.h>

#include <cerrno>

namespace pemo::testing {

void FakeDownloader::serve(const std::string& url, std::string body) {
  std::lock_guard lock(mu_);
  answers_.insert_or_assign(url, Result<std::string>(std::move(body)));
}

void FakeDownloader::fail(const std::string& url, std::string error) {
  std::lock_guard lock(mu_);
  answers_.insert_or_assign(url, Result<std::string>::error(std::move(error)));
}

Result<std::string> FakeDownloader::get(const std::string& url, const DownloadLimits& limits) {
  std::lock_guard lock(mu_);
  requests_.push_back(url);
  const auto it = answers_.find(url);
  if (it == answers_.end()) return Result<std::string>::error(download_status_error(404));
  // Only a served body is measured against the cap; a stored failure comes back as it stands,
  // whatever max_bytes is.
  if (it->second && it->second->size() > limits.max_bytes) {
    return Result<std::string>::error(download_too_large_error(limits.max_bytes));
  }
  return it->second;
}

Status FakeDownloader::save(const std::string& url, const DownloadLimits& limits, int fd) {
  // get() takes the lock and logs the URL, so save() needs no lock of its own.
  auto body = get(url, limits);
  if (!body) return Status::error(body.error());
  if (::write(fd, body->data(), body->size()) != static_cast<ssize_t>(body->size())) {
    return Status::error(download_write_error(errno));
  }
  return ok_status();
}

std::vector<std::string> FakeDownloader::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace pemo::testing
