#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/call.hpp"

// The part of the hosted service's table interface that the program uses:
// GET /rest/v1/TABLE?select=a,b&order=c.desc&limit=N&col=op.value
// Pure; any thread.
namespace pemo::standin {

// Answers a read of `table`, whose rows are objects holding every column
// (`columns`, in the order a plain "select=*" returns them). Filters: eq,
// neq and is (null, true, false). Unknown columns and operators are errors
// in the service's form (HTTP 400).
Reply query_table(std::string_view table, const std::vector<std::string>& columns,
                  std::vector<nlohmann::json> rows,
                  const std::vector<std::pair<std::string, std::string>>& query);

}  // namespace pemo::standin
