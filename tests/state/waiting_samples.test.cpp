#include "state/waiting_samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/system/doubles/map_environment.hpp"
#include "support/files.hpp"

namespace pemo {
namespace {

using testing::file_names;
using testing::TempFolder;
using testing::write_bytes;

TEST(RemoveBacklogFiles, TheBacklogItsSetAsideCopiesAndTemporariesGoAndNothingElse) {
  TempFolder home;
  const testing::MapEnvironment env{{"XDG_STATE_HOME", home.path().string()}};
  const auto folder = home.path() / "com.belnox.pemo";
  for (const char* name : {"backlog.json", "backlog.json.corrupt-1734000000000", "backlog.json.corrupt-5",
                           "backlog.json.Ab12Cd", "backlog.json.bak", "notes.txt"}) {
    write_bytes(folder / name, "x");
  }
  // A folder that stood in the file's place was set aside the same way.
  write_bytes(folder / "backlog.json.corrupt-7" / "inner", "x");

  ASSERT_TRUE(remove_backlog_files(env));
  auto left = file_names(folder);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"backlog.json.bak", "notes.txt"}));
  // Nothing left, no folder, no state folder at all: no failure.
  EXPECT_TRUE(remove_backlog_files(env));
  std::filesystem::remove_all(folder);
  EXPECT_TRUE(remove_backlog_files(env));
  EXPECT_TRUE(remove_backlog_files(testing::MapEnvironment{}));
}

TEST(WaitingSamples, NoUploadStartsWhileAnErasureIsAskedForAndNoneOfTheOldOnesAfter) {
  WaitingSamples samples;
  const std::uint64_t seen = samples.erasures();
  ASSERT_TRUE(samples.begin_upload(seen));
  std::vector<std::string> order;
  samples.hold([&] { order.push_back("erasure request"); });
  // The post in flight ends first; only then does the request leave.
  EXPECT_TRUE(order.empty());
  EXPECT_FALSE(samples.begin_upload(seen));
  order.push_back("post ended");
  samples.end_upload();
  EXPECT_EQ(order, (std::vector<std::string>{"post ended", "erasure request"}));

  bool removed = false;
  EXPECT_TRUE(samples.erase([&] {
    removed = true;
    return ok_status();
  }));
  EXPECT_TRUE(removed);
  // The backlog seen before is gone: neither posted nor written again.
  EXPECT_FALSE(samples.begin_upload(seen));
  bool wrote = false;
  EXPECT_FALSE(samples.with_files(seen, [&] { wrote = true; }));
  EXPECT_FALSE(wrote);
  // A backlog taken up after the erasure goes as usual.
  const std::uint64_t now = samples.erasures();
  EXPECT_EQ(now, seen + 1);
  EXPECT_TRUE(samples.begin_upload(now));
  samples.end_upload();
  EXPECT_TRUE(samples.with_files(now, [&] { wrote = true; }));
  EXPECT_TRUE(wrote);
}

TEST(WaitingSamples, AnUnconfirmedErasureLetsTheUploadsGoOn) {
  WaitingSamples samples;
  bool asked = false;
  samples.hold([&] { asked = true; });
  EXPECT_TRUE(asked);  // nothing in flight: at once
  EXPECT_FALSE(samples.begin_upload(0));
  samples.release();
  EXPECT_TRUE(samples.begin_upload(0));
  samples.end_upload();
  EXPECT_EQ(samples.erasures(), 0u);
}

TEST(WaitingSamples, AFailedRemovalIsTheResultAndTheSamplesInMemoryStillGo) {
  WaitingSamples samples;
  samples.hold([] {});
  const Status result = samples.erase([] { return Status::error("backlog.json: Permission denied"); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "backlog.json: Permission denied");
  EXPECT_FALSE(samples.begin_upload(0));
  EXPECT_TRUE(samples.begin_upload(1));
  samples.end_upload();
}

}  // namespace
}  // namespace pemo
