#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace pemo {

// Whole-file access on the local file system. Blocking; any thread. Error
// texts are the file system's own, naming the path.

// Creates the folder and every missing parent, each private to the user
// (0700, whatever the umask); an existing folder is fine and keeps its mode.
Status create_folder(const std::filesystem::path& folder);

// The file's whole content.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces the file's whole content so that a crash or power loss leaves
// either the old or the new content, never a mixture: the text goes to a
// temporary file in the same folder, is flushed to disk and renamed over the
// file. On failure the old file is untouched and the temporary file removed.
// The new file gets `mode` (less the umask): by default private to the user,
// so a write never undoes a user's narrower mode. Callers that write one
// file from several threads serialise the calls.
Status replace_file(const std::filesystem::path& path, std::string_view content, int mode = 0600);

// A new file written beside `destination` under a hidden temporary name and
// renamed over it once complete, so that a crash leaves the old or the new
// file, never a mixture. Dropped before commit(), it is removed. Move-only;
// one thread at a time.
class StagedFile {
 public:
  // Fails when the folder does not exist or this user cannot create files
  // in it.
  static Result<StagedFile> create(const std::filesystem::path& destination);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  ~StagedFile();

  // Open for reading and writing until commit(); owned by this object.
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  // Flushes the file to disk, gives it `mode` and renames it over the
  // destination. On failure the destination is untouched and the file kept.
  Status commit(int mode);

 private:
  StagedFile(std::filesystem::path path, std::filesystem::path destination, int fd);
  void discard();
  std::filesystem::path path_;
  std::filesystem::path destination_;
  int fd_ = -1;
};

// Removes what a process ended mid-write left in `folder`: regular files
// named `prefix` and then six letters or digits (the temporary names of
// replace_file and StagedFile). Anything else, folders included, stays.
// Errors are ignored: a leftover is tried again at the next start.
void remove_temporaries(const std::filesystem::path& folder, std::string_view prefix);

// The prefix of StagedFile's temporary names beside `destination`.
std::string staged_prefix(const std::filesystem::path& destination);

// Whether this user may replace `file` in place: both the file and its
// folder writable. A failure names the path and the reason.
Status check_replaceable(const std::filesystem::path& file);

}  // namespace pemo
