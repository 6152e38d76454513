/*
 * Implements whole-file reads, crash-safe replacement and staged writes with GLib and POSIX calls,
 * plus cleanup of leftover temporaries and a writability check. replace_file lets GLib write and
 * rename its own temporary file, while StagedFile hands the caller a descriptor to a temporary
 * beside the destination and renames it in commit(). Both temporaries carry a hidden prefix and
 * six random characters, which remove_temporaries recognises.
 */
#include "platform/system/files.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace pemo {

namespace {

std::string take_message(GError* error) {
  // Copies the text before g_clear_error frees the error; a null error gets a generic text
  // instead.
  std::string text = error != nullptr ? error->message : "errore sconosciuto";
  g_clear_error(&error);
  return text;
}

std::string errno_text(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::error_code(error, std::generic_category()).message();
}

}  // namespace

// g_mkdir_with_parents succeeds on an existing folder, so errno is read only on a real failure.
Status create_folder(const std::filesystem::path& folder) {
  // An explicit mode, not the umask's: the folders hold the user's data.
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return Status::error(errno_text(folder, errno));
  return ok_status();
}

Result<std::string> read_file(const std::filesystem::path& path) {
  gchar* data = nullptr;
  gsize length = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &length, &error)) {
    return Result<std::string>::error(take_message(error));
  }
  // Built from the length rather than a terminator, so content with NUL bytes is kept whole before
  // GLib's buffer is freed.
  std::string content(data, length);
  g_free(data);
  return content;
}

Status replace_file(const std::filesystem::path& path, std::string_view content, int mode) {
  // Newer GLib keeps the mode of the file it replaces: narrow that file
  // first, so the new content is never readable beyond `mode`.
  struct stat st {};
  // E.g. an existing 0644 file with mode 0600: 0644 & ~0600 is 0044, so it is narrowed to 0600
  // before the write; a missing file or one already within mode is left alone.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
      (st.st_mode & 07777 & ~static_cast<mode_t>(mode))) {
    (void)::chmod(path.c_str(), st.st_mode & 07777 & static_cast<mode_t>(mode));
  }
  GError* error = nullptr;
  const auto flags =
      static_cast<GFileSetContentsFlags>(G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE);
  if (!g_file_set_contents_full(path.c_str(), content.data(), static_cast<gssize>(content.size()), flags,
                                mode, &error)) {
    return Status::error(take_message(error));
  }
  return ok_status();
}

Result<StagedFile> StagedFile::create(const std::filesystem::path& destination) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  // E.g. destination notes.txt with no folder gives ./.notes.txt.XXXXXX, whose last six characters
  // mkostemp replaces in place.
  std::string name = (folder / (staged_prefix(destination) + "XXXXXX")).string();
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return Result<StagedFile>::error(errno_text(folder, errno));
  return StagedFile(std::move(name), destination, fd);
}

StagedFile::StagedFile(std::filesystem::path path, std::filesystem::path destination, int fd)
    : path_(std::move(path)), destination_(std::move(destination)), fd_(fd) {}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : path_(std::move(other.path_)),
      destination_(std::move(other.destination_)),
      fd_(std::exchange(other.fd_, -1)) {
  // Cleared so the moved-from object's destructor does not unlink the file this one now owns.
  other.path_.clear();
}

StagedFile& StagedFile::operator=(StagedFile&& other) noexcept {
  if (this != &other) {
    // Removes this object's own staged file before taking over the other's.
    discard();
    path_ = std::move(other.path_);
    destination_ = std::move(other.destination_);
    fd_ = std::exchange(other.fd_, -1);
    other.path_.clear();
  }
  return *this;
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
}

Status StagedFile::commit(int mode) {
  if (fd_ < 0) return Status::error(destination_.string() + ": file temporaneo già chiuso");
  if (::fchmod(fd_, static_cast<mode_t>(mode)) != 0 || ::fsync(fd_) != 0) {
    return Status::error(errno_text(path_, errno));
  }
  // On failure fd_ and path_ stay, so the destructor still closes and removes the temporary file.
  if (::rename(path_.c_str(), destination_.c_str()) != 0)
    return Status::error(errno_text(destination_, errno));
  ::close(fd_);
  fd_ = -1;
  // Cleared so the destructor's discard() does not unlink that name, which no longer belongs to
  // this object.
  path_.clear();
  // The rename itself reaches the disk with its folder.
  std::filesystem::path folder = destination_.parent_path();
  if (folder.empty()) folder = ".";
  // Flushing the folder is best effort: a failure here still reports success.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return ok_status();
}

Status check_replaceable(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  // Replacing creates and renames entries, which needs write and search rights on the folder;
  // AT_EACCESS checks them with the effective IDs.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return Status::error(errno_text(folder, errno));
  }
  // A file that does not exist fails here too, with the file system's reason.
  if (::faccessat(AT_FDCWD, file.c_str(), W_OK, AT_EACCESS) != 0)
    return Status::error(errno_text(file, errno));
  return ok_status();
}

std::string staged_prefix(const std::filesystem::path& destination) {
  return "." + destination.filename().string() + ".";
}

void remove_temporaries(const std::filesystem::path& folder, std::string_view prefix) {
  // mkstemp and GLib both fill the six places with letters and digits.
  const auto is_ours = [&](const std::string& name) {
    // E.g. prefix .a.txt. matches .a.txt.Q3zK9b but not .a.txt.tmp or .a.txt.Q3zK9b~.
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
  };
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::error_code entry_ec;
    // A symlink is skipped even when its name matches; an entry error only skips that entry.
    if (!entry.is_symlink(entry_ec) && entry.is_regular_file(entry_ec) &&
        is_ours(entry.path().filename().string())) {
      std::filesystem::remove(entry.path(), entry_ec);
    }
  }
}

}  // namespace pemo
