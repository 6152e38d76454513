#pragma once
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP exchange as the stand-in's logic sees it, free of the server
// library so that the logic can be driven directly.
namespace pemo::standin {

struct Call {
  std::string method;                                      // upper case: "GET", "POST", ...
  std::string path;                                        // decoded path, without the query
  std::string target;                                      // path and query exactly as sent
  std::vector<std::pair<std::string, std::string>> query;  // decoded query parameters, in order
  std::map<std::string, std::string> headers;              // names in lower case
  std::string body;

  std::string header(std::string_view lower_name) const;
  // The first value of a query parameter, or null.
  const std::string* param(std::string_view name) const;
};

// A call from its request line, headers and body: the path and the query
// parameters are split off `target` and percent-decoded; header names are
// lower-cased (repeated headers are joined with ", ").
Call make_call(std::string method, std::string target,
               const std::vector<std::pair<std::string, std::string>>& headers, std::string body);

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// `text` with A-Z turned into a-z.
std::string ascii_lower(std::string text);

// A member of a JSON object when it has this type; none when `obj` is no
// object or the member is absent, null or of another type.
std::optional<std::string> string_member(const nlohmann::json& obj, std::string_view key);
std::optional<bool> bool_member(const nlohmann::json& obj, std::string_view key);

// Compact JSON that never fails: invalid UTF-8 from a caller is replaced.
std::string to_text(const nlohmann::json& value);

Reply json_reply(int status, const nlohmann::json& value);
Reply empty_reply(int status);

// Error bodies in the shape each part of the hosted service uses.
// Tables and remote procedures: {"code","details","hint","message"}.
Reply rest_error(int status, std::string_view code, std::string_view message);
// Server functions: {"error"}.
Reply function_error(int status, std::string_view message);
// Authentication: {"code","error_code","msg"}.
Reply auth_error(int status, std::string_view error_code, std::string_view message);
// Token grants: {"error","error_description"}.
Reply grant_error(int status, std::string_view error, std::string_view description);
// Storage: {"statusCode","error","message"}.
Reply storage_error(int status, std::string_view error, std::string_view message);

// The error shape that belongs to the path's part of the service.
Reply error_for_path(std::string_view path, int status, std::string_view code, std::string_view message);

}  // namespace pemo::standin
