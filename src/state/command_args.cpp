/*
 * Converts JSON command arguments into C++ values and words their errors. describe_value names the
 * offending value; invalid_type and invalid_args wrap it into messages; the read_ functions check
 * the JSON type and, for whole numbers, the range of the target type.
 */
#include "state/command_args.hpp"

#include <cmath>
#include <limits>

namespace pemo::args {

using nlohmann::json;

// Examples: true gives "boolean `true`", the text x gives "string \"x\"" (quoted by dump), arrays
// and objects give only their kind.
std::string describe_value(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
      // Signed and unsigned JSON integers are both reported as "integer".
      return "integer `" + v.dump() + "`";
    case json::value_t::number_unsigned:
      return "integer `" + v.dump() + "`";
    case json::value_t::number_float:
      return "floating point `" + v.dump() + "`";
    case json::value_t::string:
      return "string " + v.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

std::string invalid_type(const json& v, std::string_view expected) {
  return "invalid type: " + describe_value(v) + ", expected " + std::string(expected);
}

// For example: invalid args `x` for command `c`: invalid type: null, expected a string.
std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(cmd) +
         "`: " + std::string(detail);
}

Result<std::string> read_string(const json& v) {
  if (!v.is_string()) return Result<std::string>::error(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return Result<bool>::error(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

namespace {

// Whole numbers only; an out-of-range integer is an invalid value.
template <typename T>
Result<T> read_whole(const json& v, const char* name) {
  // An unsigned value can only be too large, so only the maximum is checked.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // For example read_u8 on 300 gives "invalid value: integer `300`, expected u8".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      return Result<T>::error("invalid value: " + describe_value(v) + ", expected " + name);
    }
    return static_cast<T>(u);
  }
  // Negative numbers are stored as signed integers: read_u32 on -1 fails here, against a minimum
  // of 0.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
      return Result<T>::error("invalid value: " + describe_value(v) + ", expected " + name);
    }
    return static_cast<T>(i);
  }
  // Floating point values are refused even when whole: read_u8 on 1.0 gives "invalid type:
  // floating point `1.0`, expected u8".
  return Result<T>::error(invalid_type(v, name));
}

}  // namespace

Result<std::uint8_t> read_u8(const json& v) { return read_whole<std::uint8_t>(v, "u8"); }
Result<std::uint32_t> read_u32(const json& v) { return read_whole<std::uint32_t>(v, "u32"); }
Result<std::int32_t> read_i32(const json& v) { return read_whole<std::int32_t>(v, "i32"); }

Result<double> read_f64(const json& v) {
  // Integers are accepted too and converted to double.
  if (!v.is_number()) return Result<double>::error(invalid_type(v, "f64"));
  return v.get<double>();
}

}  // namespace pemo::args
