/*
 * Tests the helpers that keep the program's files to the user alone. Folders it creates get mode
 * 0700, replaced files get 0600, existing trees lose their group and other rights, one line
 * reports the outcome, and the start umask is kept for programs the user starts. Tests set modes
 * with chmod under a fixed umask and read them back with lstat.
 */
#include "platform/system/private_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>

#include "platform/system/files.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

using testing::TempFolder;
using testing::write_bytes;
namespace fs = std::filesystem;

// lstat reads a link's own mode, not its target's. On failure the test records a failure and the
// zeroed stat gives 0.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) ADD_FAILURE() << "no " << path;
  return st.st_mode & 07777;
}

// The umask of a usual desktop session for the test's length.
class UsualUmask {
 public:
  // umask returns the previous mask, which is kept and restored on destruction, so 022 holds only
  // for the test's scope.
  UsualUmask() : saved_(::umask(022)) {}
  ~UsualUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST(PrivateFiles, EveryFolderMadeIsTheUsersAloneAndExistingOnesKeepTheirMode) {
  UsualUmask umask;
  TempFolder tmp;
  ::chmod(tmp.path().c_str(), 0755);
  ASSERT_TRUE(create_folder(tmp.path() / "a" / "b" / "c"));
  EXPECT_EQ(mode_of(tmp.path()), 0755u);
  for (const auto& made : {tmp.path() / "a", tmp.path() / "a" / "b", tmp.path() / "a" / "b" / "c"}) {
    EXPECT_EQ(mode_of(made), 0700u) << made;
  }
  // Creating a folder that already exists still succeeds.
  EXPECT_TRUE(create_folder(tmp.path() / "a"));
}

TEST(PrivateFiles, AWriteGivesTheUsersModeAndNeverUndoesIt) {
  UsualUmask umask;
  TempFolder tmp;
  const auto file = tmp.path() / "config.json";
  struct Case {
    const char* what;
    int before;  // 0: no file yet
  };
  // Whatever the file's mode before, replace_file leaves 0600: a 0644 file is narrowed and a 0600
  // one stays.
  for (const Case c : {Case{"new file", 0}, Case{"wide file", 0644}, Case{"user's chmod 600", 0600}}) {
    fs::remove(file);
    if (c.before != 0) {
      write_bytes(file, "old");
      ::chmod(file.c_str(), static_cast<mode_t>(c.before));
    }
    ASSERT_TRUE(replace_file(file, "new"));
    EXPECT_EQ(mode_of(file), 0600u) << c.what;
    EXPECT_EQ(testing::read_bytes(file), "new");
  }
}

TEST(PrivateFiles, NarrowingTakesGroupAndOtherRightsAndNothingElse) {
  TempFolder tmp;
  TempFolder outside;
  const auto root = tmp.path() / "com.belnox.pemo";
  struct Entry {
    fs::path path;
    bool folder;
    mode_t before;
    mode_t after;
  };
  // after is before with group and other bits cleared: 0755 gives 0700, 0604 gives 0600, and 0400
  // has nothing to clear.
  const std::vector<Entry> entries = {
      {root, true, 0755, 0700},
      {root / "webview", true, 0775, 0700},
      {root / "webview" / "storage", true, 0700, 0700},
      {root / "webview" / "storage" / "local.sqlite", false, 0644, 0600},
      {root / "config.json", false, 0666, 0600},
      {root / "backlog.json.corrupt-1", false, 0604, 0600},
      {root / "run.sh", false, 0755, 0700},
      // The user's own narrower choices stay.
      {root / "read-only", false, 0400, 0400},
      {root / "backlog.json", false, 0600, 0600},
  };
  for (const auto& e : entries) {
    if (e.folder) {
      fs::create_directories(e.path);
    } else {
      write_bytes(e.path, "x");
    }
  }
  // A link's target is not the program's and stays as it is.
  write_bytes(outside.path() / "shared.txt", "x");
  ::chmod((outside.path() / "shared.txt").c_str(), 0644);
  fs::create_symlink(outside.path() / "shared.txt", root / "link");
  fs::create_directory_symlink(outside.path(), root / "folder-link");
  // Deepest first, so every folder stays enterable while its modes are set.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) ::chmod(it->path.c_str(), it->before);

  const Narrowing result = narrow_to_owner(root);

  for (const auto& e : entries) EXPECT_EQ(mode_of(e.path), e.after) << e.path;
  EXPECT_EQ(mode_of(outside.path() / "shared.txt"), 0644u);
  // Six entries change: root, webview, local.sqlite, config.json, the corrupt backlog and run.sh.
  // storage, read-only and backlog.json already had no such bits, and neither link counts.
  EXPECT_EQ(result.narrowed, 6u);
  EXPECT_TRUE(result.failures.empty());
  // A second start finds nothing to narrow.
  EXPECT_EQ(narrow_to_owner(root).narrowed, 0u);
}

TEST(PrivateFiles, MissingRootAndSingleFileRoot) {
  TempFolder tmp;
  // A missing root is neither narrowed nor a failure.
  const Narrowing missing = narrow_to_owner(tmp.path() / "absent");
  EXPECT_EQ(missing.narrowed, 0u);
  EXPECT_TRUE(missing.failures.empty());
  const auto file = tmp.path() / "entry.desktop";
  write_bytes(file, "x");
  ::chmod(file.c_str(), 0644);
  // The root may be a single file, which counts as one element.
  EXPECT_EQ(narrow_to_owner(file).narrowed, 1u);
  EXPECT_EQ(mode_of(file), 0600u);
}

TEST(PrivateFiles, OneLineNamesWhatWasNarrowedAndWhatFailed) {
  struct Case {
    const char* what;
    std::vector<Narrowing> results;
    std::string line;
  };
  // The line is empty when nothing changed and nothing failed. Roots with zero narrowed are left
  // out, and a count of 1 takes the singular. Only the first failure is named, with the number of
  // the others after it, and the two parts are joined by "; ".
  const std::vector<Case> cases = {
      {"nothing to do", {{"/h/.config/p", 0, {}}, {"/h/.cache/p", 0, {}}}, ""},
      {"two roots",
       {{"/h/.config/p", 2, {}}, {"/h/.local/state/p", 0, {}}, {"/h/.cache/p", 1, {}}},
       "accesso ristretto al solo utente in /h/.config/p (2 elementi), /h/.cache/p (1 elemento)"},
      {"failures only",
       {{"/h/.config/p", 0, {"/h/.config/p/a: Operation not permitted", "/h/.config/p/b: x"}}},
       "accesso non ristretto: /h/.config/p/a: Operation not permitted (e altri 1)"},
      {"both",
       {{"/h/.config/p", 3, {"/h/.config/p/a: Operation not permitted"}}},
       "accesso ristretto al solo utente in /h/.config/p (3 elementi); accesso non ristretto: "
       "/h/.config/p/a: Operation not permitted"},
  };
  for (const auto& c : cases) EXPECT_EQ(narrowing_line(c.results), c.line) << c.what;
}

TEST(PrivateFiles, StartWritesOneLineOnlyWhenSomethingWasNarrowed) {
  TempFolder tmp;
  const auto config = tmp.path() / "config";
  const auto cache = tmp.path() / "cache";
  write_bytes(config / "config.json", "{}");
  write_bytes(cache / "webview" / "a", "x");
  write_bytes(cache / "webview" / "b", "x");
  for (const auto& p : {config / "config.json", cache / "webview" / "a", cache / "webview" / "b"})
    ::chmod(p.c_str(), 0644);
  for (const auto& p : {config, cache, cache / "webview"}) ::chmod(p.c_str(), 0755);

  std::ostringstream first;
  narrow_private_folders({config, tmp.path() / "state", cache}, first);
  // config counts itself and its file (2). cache counts itself, webview and two files (4). The
  // missing state folder adds nothing. The line is prefixed with "pemo: " and ends in a newline.
  EXPECT_EQ(first.str(), "pemo: accesso ristretto al solo utente in " + config.string() + " (2 elementi), " +
                             cache.string() + " (4 elementi)\n");
  std::ostringstream second;
  narrow_private_folders({config, tmp.path() / "state", cache}, second);
  // Everything is already narrowed, so the second run writes nothing.
  EXPECT_EQ(second.str(), "");
}

TEST(PrivateFiles, ProgramsStartedForTheUserGetTheirOwnUmask) {
  // 027 plays the umask the program was started with.
  const mode_t before = ::umask(027);
  // The checks below show make_new_files_private keeps the current umask as the start umask and
  // sets 077.
  make_new_files_private();
  EXPECT_EQ(start_umask(), 027u);
  mode_t inside = 0;
  // The callback runs under the start umask; inside reads it and at once puts it back.
  with_start_umask([&] {
    inside = ::umask(0);
    ::umask(inside);
  });
  EXPECT_EQ(inside, 027u);
  EXPECT_EQ(::umask(before), 077u);
}

}  // namespace
}  // namespace pemo
