/*
 * Reads the page's week-by-week prompt counts from JSON and writes rows back out as the upload
 * body. A row is accepted either as a three-element array in field order or as an object with
 * named members. read_prompt_stat_rows runs read_prompt_stat_row on each element and stops at the
 * first failure, so one bad row fails the whole list. build_prompt_stats_rows adds a fixed
 * "surface" member of "desktop" that the readers never take in.
 */
#include "backend/prompt_stats.hpp"

#include <optional>

#include "state/command_args.hpp"
#include "state/convention.hpp"

namespace pemo {

using nlohmann::json;

namespace {

// Number of elements an array row must have: one per PromptStatRow field.
constexpr std::size_t kFields = 3;

std::string invalid_length(std::size_t n, std::string_view expected) {
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

}  // namespace

Result<PromptStatRow> read_prompt_stat_row(const json& value) {
  using R = Result<PromptStatRow>;
  if (value.is_array()) {
    PromptStatRow row;
    // Elements are read from the first, so a wrong element is reported
    // before a short length.
    if (value.size() >= 1) {
      auto week = args::read_string(value[0]);
      if (!week) return R::error(week.error());
      row.iso_week = std::move(*week);
    }
    if (value.size() >= 2) {
      auto shown = args::read_u32(value[1]);
      if (!shown) return R::error(shown.error());
      row.shown = *shown;
    }
    if (value.size() >= 3) {
      auto answered = args::read_u32(value[2]);
      if (!answered) return R::error(answered.error());
      row.answered = *answered;
    }
    // The length is judged only after every present element has passed, so a two-element array
    // with a bad second element reports the element, not the short length.
    if (value.size() < kFields)
      return R::error(invalid_length(value.size(), "struct PromptStatRow with 3 elements"));
    // Four or more elements are refused as well, with a different wording from the short case.
    if (value.size() > kFields) return R::error(invalid_length(value.size(), "fewer elements in array"));
    return row;
  }
  if (!value.is_object()) return R::error(args::invalid_type(value, "struct PromptStatRow"));

  // Members come in ascending key order: answered, iso_week, shown.
  std::optional<std::string> week;
  std::optional<std::uint32_t> shown;
  std::optional<std::uint32_t> answered;
  // Keys other than the three are skipped, so extra members in an object row pass, unlike extra
  // elements in an array row.
  for (const auto& [key, member] : value.items()) {
    if (key == "answered") {
      auto r = args::read_u32(member);
      if (!r) return R::error(r.error());
      answered = *r;
    } else if (key == "iso_week") {
      auto r = args::read_string(member);
      if (!r) return R::error(r.error());
      week = std::move(*r);
    } else if (key == "shown") {
      auto r = args::read_u32(member);
      if (!r) return R::error(r.error());
      shown = *r;
    }
  }
  // Missing members are checked in field order, so an object lacking both iso_week and shown names
  // only iso_week.
  if (!week) return R::error("missing field `iso_week`");
  if (!shown) return R::error("missing field `shown`");
  if (!answered) return R::error("missing field `answered`");
  return PromptStatRow{std::move(*week), *shown, *answered};
}

Result<std::vector<PromptStatRow>> read_prompt_stat_rows(const json& value) {
  using R = Result<std::vector<PromptStatRow>>;
  // Anything but an array, including null or an object, is refused before any row is read.
  if (!value.is_array()) return R::error(args::invalid_type(value, "a sequence"));
  std::vector<PromptStatRow> rows;
  rows.reserve(value.size());
  for (const auto& element : value) {
    auto row = read_prompt_stat_row(element);
    if (!row) return R::error(row.error());
    rows.push_back(std::move(*row));
  }
  return rows;
}

std::string build_prompt_stats_rows(const std::vector<PromptStatRow>& rows) {
  json body = json::array();
  for (const auto& row : rows) {
    // Every row gets surface "desktop", which PromptStatRow does not hold; the other three members
    // come straight from the row.
    body.push_back(json{{"answered", row.answered},
                        {"iso_week", row.iso_week},
                        {"shown", row.shown},
                        {"surface", "desktop"}});
  }
  return compact_json(body);
}

}  // namespace pemo
