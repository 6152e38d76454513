#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "monitor/state_upload.hpp"
#include "platform/core/result.hpp"
#include "platform/system/environment.hpp"
#include "state/waiting_samples.hpp"

namespace pemo {

// At most this many samples wait for the backend (about 8 hours and 20
// minutes at one a minute); the oldest goes first.
inline constexpr std::size_t kBacklogLimit = 500;

inline constexpr std::uint64_t kBacklogFileVersion = 1;

// The samples not yet accepted by the backend, as their file keeps them
// between runs.
struct StoredBacklog {
  // The "sub" claim of the access token the samples were captured under;
  // empty when the token names none. Never a token.
  std::string account;
  std::deque<QueuedSample> samples;  // oldest first, at most kBacklogLimit
  bool operator==(const StoredBacklog&) const = default;
};

// The file's text, compact, one line:
//   {"version":1,"account":"SUB","samples":[[CAPTURED_AT_MS,FOCUS,STRESS,EXEC,FORAGING],...]}
// the capture time in milliseconds since 1970 and the four indices as the
// shortest decimals that read back the same. The away flag is not kept: only
// samples taken while the user was present wait. Pure.
std::string backlog_file_text(const std::string& account, const std::deque<QueuedSample>& samples);

// The file's reader: exactly one JSON object with the three members above and
// no other, version 1, no more than kBacklogLimit samples, each a capture time
// (a whole number from 0 to 2^64-1) and four finite indices in 0..1. Anything
// else is an error text (Italian, or the JSON reader's own). Pure.
Result<StoredBacklog> parse_backlog_file(std::string_view bytes);

// The backlog's file in the user's state folder. Owned by the state client's
// task: one thread at a time. Every failure is one diagnostic line and leaves
// the caller's backlog in memory as it is.
class BacklogFile {
 public:
  // The file in state_folder(env); without a state folder (no HOME) the
  // backlog lives in memory only, which load() says in one line.
  BacklogFile(const Environment& env, std::ostream& diagnostics);

  // The backlog kept by an earlier run; empty when there is none. A file that
  // cannot be read or is not a backlog of this form is set aside as
  // "backlog.json.corrupt-WALL_MS" (`wall_ms`: milliseconds since 1970) with
  // one line and never read again. Also removes the temporary files of a
  // write that a kill broke off. Blocking.
  StoredBacklog load(std::int64_t wall_ms);

  // Replaces the file atomically (a kill leaves the old or the new text,
  // never a mixture), creating the folder when it is missing. The first
  // failure writes one line; later ones stay silent until a write succeeds.
  // Blocking (the text reaches the disk before it returns).
  void save(const std::string& account, const std::deque<QueuedSample>& samples);

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  void set_aside(const std::string& reason, std::int64_t wall_ms);

  std::optional<std::filesystem::path> path_;
  std::string missing_folder_;  // why there is no path
  std::ostream& diagnostics_;
  bool failing_ = false;
};

}  // namespace pemo
