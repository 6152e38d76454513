#pragma once
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace pemo {

// Text helpers shared by the configuration file, the stored session and the
// local commands. Pure functions; any thread.

// True when the text is empty after removing leading and trailing Unicode
// White_Space characters. Only a test: values are never stored trimmed.
bool is_blank(std::string_view text);

// A 64-bit float as JSON: the shortest decimal that reads back as the same
// value, a whole value keeping ".0" ("null" for NaN and infinities). Pure.
std::string json_float_text(double value);

// Appends the text as a JSON string: quotation mark and reverse solidus
// escaped, \b \t \n \f \r for those controls, \u00xx (lower-case hex) for the
// other controls, every other byte as it is ("/" and non-ASCII included).
void append_json_string(std::string& out, std::string_view text);

// The member `key` when `value` is an object holding it as a JSON string,
// else empty text.
std::string json_string_member(const nlohmann::json& value, const char* key);

// Reads exactly one JSON value, with only space, tab, line feed and carriage
// return around it. Rejected: a byte-order mark, trailing characters, arrays
// and objects nested 128 levels deep or more (the outer value is level 1),
// and any of `unique_keys` appearing twice in one object at the level
// `unique_keys_depth` (1: the outer object; 2: the objects directly inside
// the outer value). Error texts are the reader's own and never quote the
// input.
Result<nlohmann::json> parse_json_text(std::string_view text,
                                       std::span<const std::string_view> unique_keys = {},
                                       int unique_keys_depth = 1);

}  // namespace pemo
