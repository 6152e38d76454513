/*
 * Keeps the program's files private to the user: make_new_files_private swaps the process umask
 * for 077 and stores the starting one, which with_start_umask puts back briefly around a launch.
 * narrow_to_owner strips group and other bits under a root into a Narrowing, and narrowing_line
 * folds several into the one line narrow_private_folders writes.
 */
#include "platform/system/private_files.hpp"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace pemo {

namespace {

constexpr mode_t kGroupAndOther = 077;

// Returned as is when make_new_files_private has not run.
std::atomic<mode_t> g_start_umask{022};

std::string errno_text(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::error_code(error, std::generic_category()).message();
}

std::string count_text(std::size_t n) { return std::to_string(n) + (n == 1 ? " elemento" : " elementi"); }

}  // namespace

void make_new_files_private() { g_start_umask = ::umask(kGroupAndOther); }

mode_t start_umask() { return g_start_umask; }

void with_start_umask(const std::function<void()>& start) {
  // ::umask returns the mask it replaces, 077 after start-up, which is put back once start
  // returns.
  const mode_t ours = ::umask(g_start_umask);
  start();
  ::umask(ours);
}

Narrowing narrow_to_owner(const std::filesystem::path& root) {
  Narrowing out{root, 0, {}};
  const auto narrow = [&out](const std::filesystem::path& path, const struct stat& st) {
    if ((st.st_mode & kGroupAndOther) == 0) return;
    // E.g. 0755 becomes 0700; the & 07777 drops the file-type bits that st_mode also carries.
    if (::chmod(path.c_str(), st.st_mode & ~kGroupAndOther & 07777) == 0) {
      ++out.narrowed;
    } else {
      out.failures.push_back(errno_text(path, errno));
    }
  };
  struct stat st {};
  // stat follows a root that is a link, so its target is narrowed; a missing root yields an empty
  // Narrowing.
  if (::stat(root.c_str(), &st) != 0) {
    if (errno != ENOENT) out.failures.push_back(errno_text(root, errno));
    return out;
  }
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return out;
  narrow(root, st);
  if (!S_ISDIR(st.st_mode)) return out;

  namespace fs = std::filesystem;
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
  // An iteration error ends the loop and is reported once below; entries lstat cannot read are
  // skipped without a failure.
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat entry {};
    // Links are left alone: what they point to is not the program's.
    if (::lstat(it->path().c_str(), &entry) != 0) continue;
    if (S_ISDIR(entry.st_mode) || S_ISREG(entry.st_mode)) narrow(it->path(), entry);
  }
  if (ec) out.failures.push_back(root.string() + ": " + ec.message());
  return out;
}

std::string narrowing_line(const std::vector<Narrowing>& results) {
  std::string narrowed;
  std::string failed;
  std::size_t more_failures = 0;
  for (const auto& r : results) {
    if (r.narrowed > 0) {
      narrowed += narrowed.empty() ? "" : ", ";
      narrowed += r.root.string() + " (" + count_text(r.narrowed) + ")";
    }
    for (const auto& f : r.failures) {
      if (failed.empty()) {
        failed = f;
      } else {
        ++more_failures;
      }
    }
  }
  std::string line;
  // E.g. root A with 3 narrowed and root B with 1 narrowed and three failures list A (3) and B
  // (1), then B's first failure text and a count of 2 more.
  if (!narrowed.empty()) line = "accesso ristretto al solo utente in " + narrowed;
  if (!failed.empty()) {
    line += line.empty() ? "" : "; ";
    line += "accesso non ristretto: " + failed;
    if (more_failures > 0) line += " (e altri " + std::to_string(more_failures) + ")";
  }
  return line;
}

void narrow_private_folders(const std::vector<std::filesystem::path>& roots, std::ostream& diagnostics) {
  std::vector<Narrowing> results;
  for (const auto& root : roots) results.push_back(narrow_to_owner(root));
  if (const auto line = narrowing_line(results); !line.empty()) {
    diagnostics << ("pemo: " + line + "\n") << std::flush;
  }
}

}  // namespace pemo
