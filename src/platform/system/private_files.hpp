#pragma once
#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace pemo {

// The user's files stay the user's: what the program (and the helper
// processes it starts, such as the web view's) creates without a mode of its
// own is private (umask 077), and its folders are narrowed at start.

// Sets the process umask to 077 and remembers the one the program was
// started with. Call once, first thing in start-up, before any thread or
// helper process exists.
void make_new_files_private();

// The umask the program was started with (the current one before
// make_new_files_private). Any thread.
mode_t start_umask();

// Runs `start` with the starting umask in place, so that a program started
// on the user's behalf (their browser, a restart of this program) creates
// files as it would have. The umask belongs to the whole process: `start`
// only launches and returns. Any thread.
void with_start_umask(const std::function<void()>& start);

// What narrow_to_owner did under one root.
struct Narrowing {
  std::filesystem::path root;
  std::size_t narrowed = 0;           // folders and files that lost group/other rights
  std::vector<std::string> failures;  // "PATH: reason", for those it could not narrow
};

// Takes every group and other right from `root` and from each folder and
// regular file beneath it (mode & ~077: nothing is ever widened, the user's
// own bits stay). Symbolic links below the root are not followed; a missing
// root is no failure. Blocking; any thread.
Narrowing narrow_to_owner(const std::filesystem::path& root);

// The one line for a start that narrowed something, without "pemo: " and the
// line end; empty when nothing was narrowed and nothing failed. Pure.
std::string narrowing_line(const std::vector<Narrowing>& results);

// narrow_to_owner on each root, then narrowing_line as one diagnostic line
// on `diagnostics` when it is not empty. Start-up; blocking.
void narrow_private_folders(const std::vector<std::filesystem::path>& roots, std::ostream& diagnostics);

}  // namespace pemo
