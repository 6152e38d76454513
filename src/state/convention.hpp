#pragma once
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/result.hpp"
#include "platform/http/http_client.hpp"
#include "state/text.hpp"

// How every request to the backend is formed and its answer judged. Shared
// by the page's backend commands and the activity monitor. Pure functions,
// any thread, except send_checked, which blocks on the client.
namespace pemo {

inline constexpr std::string_view kNoSessionText = "Nessuna sessione attiva";
inline constexpr std::string_view kDecodeErrorText = "error decoding response body";

// Taken at the start of a backend command, dropped at its end.
struct BackendContext {
  std::string access_token;
  std::string base_url;
  std::string anon_key;
};

// The base URL with every trailing "/" removed, then the path and query as
// given (nothing is percent-encoded here).
std::string join_url(std::string_view base_url, std::string_view path_and_query);

// The fixed reason phrase of a status code ("<unknown status code>" for a
// code outside the table); the server's own phrase is never used.
std::string_view reason_phrase(int status);

bool is_success_status(int status);

// "LABEL: CODE PHRASE", e.g. "POST /feedback: 404 Not Found".
std::string status_failure_text(std::string_view label, int status);

// Headers in the backend's order: "Authorization" (when a token is given),
// "apikey", the endpoint's extras, then "Content-Type: application/json" for
// a request with a JSON body unless an extra already set it.
std::vector<HttpHeader> backend_headers(const std::optional<std::string>& access_token,
                                        const std::string& anon_key, std::vector<HttpHeader> extras,
                                        bool json_body);

// One endpoint as a command calls it.
struct Endpoint {
  HttpMethod method = HttpMethod::Get;
  std::string path;  // path and query, appended to the base URL
  std::vector<HttpHeader> extra_headers;
  std::optional<std::string> json_body;  // compact JSON text
  std::string label;                     // status label of failures
};

HttpRequest build_backend_request(const BackendContext& ctx, const Endpoint& endpoint);

// Sends and tests the status: the response of a 2xx status; else the
// client's failure text, or the status label with code and reason phrase.
Result<HttpResponse> send_checked(HttpClient& client, const HttpRequest& request, std::string_view label);

// The body of a 2xx response read as one JSON value (white space around it
// allowed); "error decoding response body" when it is empty, not JSON or
// broke off.
Result<nlohmann::json> parse_json_body(const HttpResponse& response);

// A reply body read as one JSON value by the strict reader (no byte-order
// mark, nesting bounded); "error decoding response body" otherwise.
Result<nlohmann::json> parse_json_reply(std::string_view body);

// Compact JSON text of a run-time object: members in ascending key order,
// texts in UTF-8 with JSON escaping only.
std::string compact_json(const nlohmann::json& value);

}  // namespace pemo
