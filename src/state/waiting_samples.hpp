#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/system/environment.hpp"

namespace pemo {

// The samples that wait for the backend: the state client's backlog and its
// file in the user's state folder. An erasure of the user's data deletes
// them, and none of them reaches the backend afterwards.

inline constexpr const char* kBacklogFileName = "backlog.json";

// state_folder(env) joined with kBacklogFileName; not created. Any thread.
Result<std::filesystem::path> backlog_path(const Environment& env);

// Deletes the backlog file, its copies set aside as unreadable
// ("backlog.json.corrupt-" and a time) and the temporaries of a broken
// write. Nothing to delete is no failure; every file is tried, and the first
// failure (naming the path) is the result. Blocking; any thread.
Status remove_backlog_files(const Environment& env);

// Keeps an erasure and the state client's uploads and file writes apart, so
// that no sample is posted while the backend erases and none captured
// before a confirmed erasure is posted or written afterwards. One instance
// in AppState; every method is safe from any thread. The lock is held for a
// count or, in with_files and erase, for the backlog's file access.
class WaitingSamples {
 public:
  // ---- the state client (one thread)

  // Erasures confirmed in this process so far. A backlog taken up when this
  // read n is gone once it reads more.
  std::uint64_t erasures() const;

  // Before one post of a sample of the backlog seen at `seen`: false when an
  // erasure is under way or has been confirmed since (nothing is sent); else
  // the post counts as in flight until end_upload().
  bool begin_upload(std::uint64_t seen);
  void end_upload();

  // Runs `access` (reading or writing the backlog's files) unless an
  // erasure has been confirmed since `seen`; false then, with nothing run.
  // An erasure's deletion never comes between.
  bool with_files(std::uint64_t seen, const std::function<void()>& access);

  // ---- the erasure (any thread)

  // Stops new uploads and runs `then` once none is in flight: at once on
  // this thread, or on the state client's thread when its post ends. `then`
  // must only start work and return. Each hold ends with release() or
  // erase().
  void hold(std::function<void()> then);

  // The erasure was not confirmed: uploads go on.
  void release();

  // The erasure was confirmed: every sample captured until now is gone from
  // memory (the state client drops its backlog when it next looks) and
  // `remove_files` deletes the files, with no write between. Ends the hold;
  // returns what `remove_files` returned.
  Status erase(const std::function<Status()>& remove_files);

 private:
  mutable std::mutex mu_;
  std::uint64_t erasures_ = 0;
  int holds_ = 0;
  int uploads_ = 0;
  std::vector<std::function<void()>> waiting_;  // holds waiting for the uploads to end
};

}  // namespace pemo
