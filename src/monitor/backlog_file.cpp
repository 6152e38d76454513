/*
 * Stores the queue of samples waiting for the backend in one JSON file and reads it back with a
 * strict checker. backlog_file_text writes the compact form by hand, and parse_backlog_file
 * validates that form member by member and rebuilds the samples. BacklogFile ties both to a path
 * resolved once in its constructor. load sweeps leftover temporaries, reads the file and renames
 * it aside on any failure; save rewrites it whole and reports only the first of a run of failures.
 * Error texts are Italian lines for the diagnostics stream.
 */
#include "monitor/backlog_file.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <nlohmann/json.hpp>
#include <system_error>

#include "monitor/monitor_context.hpp"
#include "platform/system/files.hpp"
#include "state/config.hpp"
#include "state/text.hpp"

namespace pemo {

namespace {

using nlohmann::json;
using R = Result<StoredBacklog>;

// The only members a backlog file may have, in the order they are checked for.
constexpr std::array<std::string_view, 3> kMembers = {"version", "account", "samples"};
// The capture time plus the four indices.
constexpr std::size_t kSampleFields = 5;
// Far above the largest file of 500 samples (about 65 KB): a bigger file is
// not read into memory.
constexpr std::uintmax_t kMaxFileBytes = 1 << 20;

// Any JSON number passes, integers included, so 0 and 1 read as 0.0 and 1.0; NaN, infinities and
// anything outside 0..1 are refused.
std::optional<double> read_index(const json& v) {
  if (!v.is_number()) return std::nullopt;
  const double d = v.get<double>();
  if (!std::isfinite(d) || d < 0.0 || d > 1.0) return std::nullopt;
  return d;
}

Result<QueuedSample> read_sample(const json& v, std::size_t position) {
  using S = Result<QueuedSample>;
  // Positions are reported counting from 1, so errors in the first sample name sample 1.
  const std::string where = "campione " + std::to_string(position + 1);
  if (!v.is_array() || v.size() != kSampleFields) {
    return S::error(where + ": atteso un elenco di " + std::to_string(kSampleFields) + " numeri");
  }
  // Only a non-negative integer passes, so a capture time of 1.5 or -1 is an error; this matches
  // the uint64 the writer prints.
  if (!v[0].is_number_unsigned()) return S::error(where + ": ora di cattura non valida");
  QueuedSample sample;
  sample.captured_at_ms = v[0].get<std::uint64_t>();
  std::array<double*, 4> fields = {&sample.indices.focus_index, &sample.indices.stress_index,
                                   &sample.indices.exec_paralysis_index,
                                   &sample.indices.dopamine_foraging_index};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Elements 1 to 4 fill the indices in the writer's order: focus, stress, exec, foraging.
    const auto value = read_index(v[i + 1]);
    if (!value) return S::error(where + ": indice fuori da 0..1");
    *fields[i] = *value;
  }
  return sample;
}

// The file at `path`, of the given type (or the error of finding it out).
Result<StoredBacklog> read_backlog(const std::filesystem::path& path, std::filesystem::file_type type,
                                   std::error_code status_error) {
  // A failed status call is reported with the path and the system's message.
  if (status_error) return R::error(path.string() + ": " + status_error.message());
  // A folder or a pipe would never read as a backlog; a pipe would block.
  if (type != std::filesystem::file_type::regular) return R::error("non è un file");
  std::error_code ec;
  // An error from file_size also refuses the file; in that case file_size returns the largest
  // uintmax_t, which alone would already exceed the limit.
  if (std::filesystem::file_size(path, ec) > kMaxFileBytes || ec) return R::error("file troppo grande");
  auto bytes = read_file(path);
  if (!bytes) return R::error(bytes.error());
  return parse_backlog_file(*bytes);
}

}  // namespace

std::string backlog_file_text(const std::string& account, const std::deque<QueuedSample>& samples) {
  // Built by hand rather than through the JSON library, which keeps the member order fixed as
  // version, account, samples.
  std::string out = "{\"version\":" + std::to_string(kBacklogFileVersion) + ",\"account\":";
  append_json_string(out, account);
  out += ",\"samples\":[";
  bool first = true;
  for (const auto& s : samples) {
    if (!first) out += ',';
    first = false;
    out += '[';
    out += std::to_string(s.captured_at_ms);
    for (const double d : {s.indices.focus_index, s.indices.stress_index, s.indices.exec_paralysis_index,
                           s.indices.dopamine_foraging_index}) {
      out += ',';
      out += json_float_text(d);
    }
    out += ']';
  }
  out += "]}\n";
  return out;
}

Result<StoredBacklog> parse_backlog_file(std::string_view bytes) {
  const auto value = parse_json_text(bytes, kMembers);
  if (!value) return R::error(value.error());
  // Valid JSON that is not an object, such as an array or a number, is refused here.
  if (!value->is_object()) return R::error("atteso un oggetto JSON");
  // The text goes into one diagnostic line: it never quotes the file.
  for (const auto& [key, member] : value->items()) {
    // Any member beyond the three fails the file, even when the rest is valid.
    if (std::find(kMembers.begin(), kMembers.end(), key) == kMembers.end())
      return R::error("membro sconosciuto");
  }
  for (const auto key : kMembers) {
    // Checked in kMembers order, so a file lacking both version and samples names version.
    if (!value->contains(key)) return R::error("membro `" + std::string(key) + "` mancante");
  }
  const json& version = (*value)["version"];
  // The version must be the unsigned integer 1 exactly; 1.0 or "1" fails.
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() != kBacklogFileVersion) {
    return R::error("versione non riconosciuta");
  }
  const json& account = (*value)["account"];
  if (!account.is_string()) return R::error("`account` non è un testo");
  const json& samples = (*value)["samples"];
  if (!samples.is_array()) return R::error("`samples` non è un elenco");
  // The count is checked before any sample is read, so an oversized file fails without reading its
  // rows.
  if (samples.size() > kBacklogLimit) {
    return R::error("più di " + std::to_string(kBacklogLimit) + " campioni");
  }
  StoredBacklog stored;
  stored.account = account.get<std::string>();
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto sample = read_sample(samples[i], i);
    // One bad sample rejects the whole file; no partial backlog is returned.
    if (!sample) return R::error(sample.error());
    stored.samples.push_back(*sample);
  }
  return stored;
}

BacklogFile::BacklogFile(const Environment& env, std::ostream& diagnostics) : diagnostics_(diagnostics) {
  // The path is fixed at construction; when backlog_path fails, its error text is kept for load's
  // message.
  if (auto path = backlog_path(env)) {
    path_ = *path;
  } else {
    missing_folder_ = path.error();
  }
}

StoredBacklog BacklogFile::load(std::int64_t wall_ms) {
  if (!path_) {
    // Written on every load without a path, and the caller gets an empty backlog.
    write_diagnostic(diagnostics_, "coda dei campioni solo in memoria: " + missing_folder_);
    return {};
  }
  // Runs before the file itself is looked at, on every load that has a path.
  remove_temporaries(path_->parent_path(), std::string(kBacklogFileName) + ".");
  std::error_code ec;
  // status with an error code does not throw; a missing file gives not_found, the normal case on a
  // first run.
  const auto type = std::filesystem::status(*path_, ec).type();
  // No file means no earlier backlog, not a fault, so nothing is set aside.
  if (type == std::filesystem::file_type::not_found) return {};
  auto read = read_backlog(*path_, type, ec);
  if (read) return std::move(*read);
  // Any read or parse failure renames the file, so the next load finds not_found instead of
  // failing again.
  set_aside(read.error(), wall_ms);
  return {};
}

void BacklogFile::set_aside(const std::string& reason, std::int64_t wall_ms) {
  auto aside = *path_;
  // Example: wall_ms 1700 gives the backlog's path followed by ".corrupt-1700".
  aside += ".corrupt-" + std::to_string(wall_ms);
  std::error_code ec;
  std::filesystem::rename(*path_, aside, ec);
  // When the rename fails, the file stays where it is and will be read, and fail, again on the
  // next load.
  if (ec) {
    write_diagnostic(diagnostics_, "coda dei campioni non valida (" + reason +
                                       "), non messa da parte: " + aside.string() + ": " + ec.message());
    return;
  }
  write_diagnostic(diagnostics_,
                   "coda dei campioni non valida (" + reason + "), messa da parte in " + aside.string());
}

void BacklogFile::save(const std::string& account, const std::deque<QueuedSample>& samples) {
  if (!path_) return;
  Status written = create_folder(path_->parent_path());
  // The folder is created first and the write runs only if that worked; either failure ends up in
  // written.
  if (written) written = replace_file(*path_, backlog_file_text(account, samples));
  if (written) {
    // A success re-arms the message, so the next failure after it is reported again.
    failing_ = false;
    return;
  }
  // Only the change from working to failing writes a line; the samples stay with the caller either
  // way.
  if (!failing_) {
    write_diagnostic(diagnostics_,
                     "scrittura della coda dei campioni fallita (resta in memoria): " + written.error());
  }
  failing_ = true;
}

}  // namespace pemo
