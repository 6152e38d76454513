// The intervention poll's reply: accepted rows written back in either form
// read as the same rows.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "monitor/poller.hpp"

using nlohmann::json;
using pemo::fuzz::check;

// Each input is taken as a raw reply body. Any rows it yields are written back twice, once as
// objects keyed by field name and once as positional arrays, and both texts must parse to rows
// equal to the first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto rows = pemo::parse_intervention_rows(body);
  // A rejected body must still come with a non-empty error text.
  if (!rows) {
    check(!rows.error().empty(), "a rejected reply gets an error text");
    return 0;
  }
  json objects = json::array();
  json arrays = json::array();
  for (const auto& row : *rows) {
    // An absent feedback is written as JSON null, so both written forms keep all three fields.
    const json feedback = row.feedback ? json(*row.feedback) : json(nullptr);
    objects.push_back({{"id", row.id}, {"message_text", row.message_text}, {"feedback", feedback}});
    arrays.push_back({row.id, row.message_text, feedback});
  }
  for (const json& written : {objects, arrays}) {
    const auto again = pemo::parse_intervention_rows(written.dump());
    check(again.ok() && *again == *rows, "rows written back read the same", written.dump());
  }
  return 0;
}
