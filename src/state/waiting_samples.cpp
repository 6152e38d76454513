/*
 * Finds and deletes the backlog's files, and keeps an erasure of user data apart from the state
 * client's uploads and file access through one mutex and three counters. An erasure calls hold,
 * which blocks new uploads and runs its callback once no post is in flight; then either erase
 * bumps erasures_ and removes the files under the lock, or release lets uploads go on. The client
 * passes back the erasures() value it saw, so a changed count makes begin_upload and with_files
 * refuse.
 */
#include "state/waiting_samples.hpp"

#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "platform/system/files.hpp"
#include "state/config.hpp"

namespace pemo {

Result<std::filesystem::path> backlog_path(const Environment& env) {
  auto folder = state_folder(env);
  if (!folder) return folder;
  return *folder / kBacklogFileName;
}

Status remove_backlog_files(const Environment& env) {
  const auto path = backlog_path(env);
  if (!path) return ok_status();  // no state folder: the backlog was never on disk
  // Set-aside copies are named "backlog.json.corrupt-" plus a time, so this prefix followed by
  // "corrupt-" selects them.
  const std::string prefix = std::string(kBacklogFileName) + ".";
  std::optional<std::string> first_failure;
  const auto remove = [&](const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
    if (ec && !first_failure) first_failure = file.string() + ": " + ec.message();
  };
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(path->parent_path(), ec)) {
    const std::string name = entry.path().filename().string();
    // The set-aside copies hold samples too; a folder in the file's place
    // (set aside like a file) goes with what is in it.
    if (name.starts_with(prefix + "corrupt-")) {
      std::error_code all_ec;
      std::filesystem::remove_all(entry.path(), all_ec);
      if (all_ec && !first_failure) first_failure = entry.path().string() + ": " + all_ec.message();
    }
  }
  // A missing state folder means nothing was written there, so only other listing errors count as
  // failures.
  if (ec && ec != std::errc::no_such_file_or_directory && !first_failure) {
    first_failure = path->parent_path().string() + ": " + ec.message();
  }
  remove_temporaries(path->parent_path(), prefix);
  remove(*path);
  if (first_failure) return Status::error(*first_failure);
  return ok_status();
}

std::uint64_t WaitingSamples::erasures() const {
  std::lock_guard lock(mu_);
  return erasures_;
}

bool WaitingSamples::begin_upload(std::uint64_t seen) {
  std::lock_guard lock(mu_);
  if (holds_ > 0 || erasures_ != seen) return false;
  ++uploads_;
  return true;
}

void WaitingSamples::end_upload() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(mu_);
    // The callbacks run after the lock is released, so one that calls back into this object does
    // not deadlock on the non-recursive mutex.
    if (--uploads_ == 0) ready.swap(waiting_);
  }
  for (auto& then : ready) then();
}

bool WaitingSamples::with_files(std::uint64_t seen, const std::function<void()>& access) {
  std::lock_guard lock(mu_);
  if (erasures_ != seen) return false;
  access();
  return true;
}

void WaitingSamples::hold(std::function<void()> then) {
  {
    std::lock_guard lock(mu_);
    ++holds_;
    if (uploads_ > 0) {
      waiting_.push_back(std::move(then));
      return;
    }
  }
  then();
}

void WaitingSamples::release() {
  std::lock_guard lock(mu_);
  if (holds_ > 0) --holds_;
}

Status WaitingSamples::erase(const std::function<Status()>& remove_files) {
  std::lock_guard lock(mu_);
  // Bumping erasures_ first makes every earlier seen value stale before the files go.
  ++erasures_;
  if (holds_ > 0) --holds_;
  return remove_files();
}

}  // namespace pemo
