#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace pemo {

// One week of confounder-prompt counts as the page sends it.
struct PromptStatRow {
  std::string iso_week;
  std::uint32_t shown = 0;
  std::uint32_t answered = 0;
  bool operator==(const PromptStatRow&) const = default;
};

// Strict readers of the page argument `rows`; the error is the JSON reader's
// description (the caller wraps it in the argument error). Pure.
Result<PromptStatRow> read_prompt_stat_row(const nlohmann::json& value);
Result<std::vector<PromptStatRow>> read_prompt_stat_rows(const nlohmann::json& value);

// The upload body: one object per row, same order, compact; "[]" when empty.
std::string build_prompt_stats_rows(const std::vector<PromptStatRow>& rows);

}  // namespace pemo
