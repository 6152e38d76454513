// The reader of the backlog's file, which the state client takes up at every
// start: whatever it accepts is written back and read again as the same
// backlog, through the text and through the file; whatever it refuses is set
// aside with one line, and the run starts with an empty backlog.
#include "monitor/backlog_file.hpp"

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>

#include "fuzz_check.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "platform/system/files.hpp"
#include "state/config.hpp"

namespace {

using pemo::fuzz::check;

// The state folder of the whole run.
pemo::testing::FakeEnvironment& environment() {
  static auto* env = [] {
    auto* e = new pemo::testing::FakeEnvironment;
    e->set("XDG_STATE_HOME", pemo::fuzz::run_folder());
    return e;
  }();
  return *env;
}

bool indices_in_range(const pemo::Indices& i) {
  for (const double d : {i.focus_index, i.stress_index, i.exec_paralysis_index, i.dopamine_foraging_index}) {
    if (!(d >= 0.0 && d <= 1.0)) return false;
  }
  return !i.away;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto& env = environment();
  const auto folder = pemo::state_folder(env);
  check(folder.ok() && pemo::create_folder(*folder).ok(), "state folder");
  const auto path = *folder / pemo::kBacklogFileName;
  check(pemo::replace_file(path, bytes).ok(), "the file is written");

  std::ostringstream diagnostics;
  pemo::BacklogFile file(env, diagnostics);
  const auto loaded = file.load(7);
  const auto parsed = pemo::parse_backlog_file(bytes);
  if (!parsed) {
    check(!parsed.error().empty(), "a refused file gets an error text");
    check(loaded == pemo::StoredBacklog{}, "a refused file gives an empty backlog");
    const std::string line = diagnostics.str();
    check(line.starts_with("pemo: coda dei campioni non valida (") && line.find('\n') == line.size() - 1,
          "a refused file gets one line", line);
    auto aside = path;
    aside += ".corrupt-7";
    check(!std::filesystem::exists(path) && std::filesystem::exists(aside), "a refused file is set aside");
    std::filesystem::remove(aside);
    return 0;
  }
  check(diagnostics.str().empty(), "an accepted file is read without a word", diagnostics.str());
  check(loaded == *parsed, "the file reads as its text does");
  check(parsed->samples.size() <= pemo::kBacklogLimit, "no more samples than the cap");
  for (const auto& sample : parsed->samples) check(indices_in_range(sample.indices), "indices in 0..1");

  const std::string text = pemo::backlog_file_text(parsed->account, parsed->samples);
  const auto again = pemo::parse_backlog_file(text);
  check(again.ok() && *again == *parsed, "the written text reads back the same", text);
  check(pemo::backlog_file_text(again->account, again->samples) == text, "the written text is stable");

  file.save(parsed->account, parsed->samples);
  check(diagnostics.str().empty(), "the file is saved", diagnostics.str());
  pemo::BacklogFile reopened(env, diagnostics);
  check(reopened.load(8) == *parsed, "a saved file reads back the same");
  return 0;
}
