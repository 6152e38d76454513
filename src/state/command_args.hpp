#pragma once
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace pemo {

// Decoding of one page command's arguments (a JSON object keyed by the
// page's camelCase names), with the error texts the page sees:
//   invalid args `KEY` for command `CMD`: DETAIL
// where DETAIL is "command CMD missing required key KEY" for a missing
// required key, else the JSON reader's description of the mismatch.
// Pure functions; any thread.
namespace args {

// Reads one JSON value as T; the error is the reader's description
// ("invalid type: string \"x\", expected a boolean").
template <typename T>
using Reader = std::function<Result<T>(const nlohmann::json&)>;

Result<std::string> read_string(const nlohmann::json& v);
Result<bool> read_bool(const nlohmann::json& v);
Result<std::uint8_t> read_u8(const nlohmann::json& v);
Result<std::uint32_t> read_u32(const nlohmann::json& v);
Result<std::int32_t> read_i32(const nlohmann::json& v);
Result<double> read_f64(const nlohmann::json& v);

// How the reader names a JSON value in its mismatch texts.
std::string describe_value(const nlohmann::json& v);
// "invalid type: <value>, expected <what>"
std::string invalid_type(const nlohmann::json& v, std::string_view expected);

std::string invalid_args(std::string_view cmd, std::string_view key, std::string_view detail);

template <typename T>
Result<T> required(const nlohmann::json& args, std::string_view cmd, std::string_view key,
                   const Reader<T>& read) {
  const auto it = args.is_object() ? args.find(std::string(key)) : args.end();
  if (!args.is_object() || it == args.end()) {
    return Result<T>::error(
        invalid_args(cmd, key, "command " + std::string(cmd) + " missing required key " + std::string(key)));
  }
  auto r = read(*it);
  if (!r) return Result<T>::error(invalid_args(cmd, key, r.error()));
  return r;
}

// Missing or null is none.
template <typename T>
Result<std::optional<T>> optional(const nlohmann::json& args, std::string_view cmd, std::string_view key,
                                  const Reader<T>& read) {
  if (!args.is_object()) return std::optional<T>();
  const auto it = args.find(std::string(key));
  if (it == args.end() || it->is_null()) return std::optional<T>();
  auto r = read(*it);
  if (!r) return Result<std::optional<T>>::error(invalid_args(cmd, key, r.error()));
  return std::optional<T>(std::move(r.value()));
}

inline Result<std::string> text(const nlohmann::json& a, std::string_view cmd, std::string_view key) {
  return required<std::string>(a, cmd, key, read_string);
}
inline Result<bool> boolean(const nlohmann::json& a, std::string_view cmd, std::string_view key) {
  return required<bool>(a, cmd, key, read_bool);
}
inline Result<std::optional<std::string>> optional_text(const nlohmann::json& a, std::string_view cmd,
                                                        std::string_view key) {
  return optional<std::string>(a, cmd, key, read_string);
}

}  // namespace args
}  // namespace pemo
