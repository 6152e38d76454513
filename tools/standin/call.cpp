/*
 * Turns raw request parts into a Call and builds the JSON reply bodies the backend returns.
 * make_call splits the target into a decoded path and ordered query pairs and folds the headers
 * into a lower-cased map, which header() and param() then read. Each error helper fixes one body
 * shape, and error_for_path picks among them by the path's prefix.
 */
#include "standin/call.hpp"

#include <httplib.h>

#include <algorithm>

namespace pemo::standin {

// A missing header and an empty one both give an empty string; the name must already be lower case
// to match the map's keys.
std::string Call::header(std::string_view lower_name) const {
  const auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string() : it->second;
}

// Scans in sent order, so for "?a=1&a=2" this points at "1"; the pointer is valid only while the
// Call lives.
const std::string* Call::param(std::string_view name) const {
  for (const auto& [key, value] : query) {
    if (key == name) return &value;
  }
  return nullptr;
}

Call make_call(std::string method, std::string target,
               const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  using httplib::detail::decode_url;
  Call call;
  call.method = std::move(method);
  // With no '?', q is npos and substr(0, npos) keeps the whole target as the path.
  const auto q = target.find('?');
  call.path = decode_url(target.substr(0, q), false);
  if (q != std::string::npos) {
    const std::string text = target.substr(q + 1);
    // A piece without '=' such as "flag" becomes ("flag", ""); query text turns '+' into a space,
    // while the path above keeps '+'.
    httplib::detail::split(text.data(), text.data() + text.size(), '&', [&](const char* b, const char* e) {
      const std::string pair(b, e);
      const auto eq = pair.find('=');
      call.query.emplace_back(decode_url(pair.substr(0, eq), true),
                              eq == std::string::npos ? "" : decode_url(pair.substr(eq + 1), true));
    });
  }
  // Moved only after the path and query are copied out, since moving empties `target`.
  call.target = std::move(target);
  for (const auto& [name, value] : headers) {
    // Headers "X-A: 1" and "x-a: 2" end as one entry "x-a" with "1, 2".
    auto [it, fresh] = call.headers.emplace(ascii_lower(name), value);
    if (!fresh) it->second += ", " + value;
  }
  call.body = std::move(body);
  return call;
}

std::string ascii_lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return text;
}

std::optional<std::string> string_member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> bool_member(const nlohmann::json& obj, std::string_view key) {
  if (!obj.is_object()) return std::nullopt;
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::string to_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Reply json_reply(int status, const nlohmann::json& value) {
  return Reply{status, to_text(value), "application/json"};
}

Reply empty_reply(int status) { return Reply{status, "", ""}; }

Reply rest_error(int status, std::string_view code, std::string_view message) {
  return json_reply(status, {{"code", code}, {"details", nullptr}, {"hint", nullptr}, {"message", message}});
}

Reply function_error(int status, std::string_view message) {
  return json_reply(status, {{"error", message}});
}

Reply auth_error(int status, std::string_view error_code, std::string_view message) {
  // Here "code" holds the numeric status, and the string code goes in "error_code".
  return json_reply(status, {{"code", status}, {"error_code", error_code}, {"msg", message}});
}

Reply grant_error(int status, std::string_view error, std::string_view description) {
  return json_reply(status, {{"error", error}, {"error_description", description}});
}

Reply storage_error(int status, std::string_view error, std::string_view message) {
  // "statusCode" is the status written as a string, e.g. "404".
  return json_reply(status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

// Any other prefix, "/functions/" included, gets the function shape, which drops `code`.
Reply error_for_path(std::string_view path, int status, std::string_view code, std::string_view message) {
  if (path.starts_with("/rest/")) return rest_error(status, code, message);
  if (path.starts_with("/auth/")) return auth_error(status, code, message);
  if (path.starts_with("/storage/")) return storage_error(status, code, message);
  return function_error(status, message);
}

}  // namespace pemo::standin
