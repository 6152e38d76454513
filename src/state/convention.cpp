/*
 * Forms backend requests and judges their replies. A command turns a BackendContext and an
 * Endpoint into an HttpRequest with build_backend_request, which joins the URL and orders the
 * headers through backend_headers. send_checked sends it and turns a non-2xx status into "LABEL:
 * CODE PHRASE" text using reason_phrase. parse_json_body then reads the reply with the same strict
 * reader as the configuration. No state is shared between calls.
 */
#include "state/convention.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

#include "state/text.hpp"

namespace pemo {

using nlohmann::json;

std::string join_url(std::string_view base_url, std::string_view path_and_query) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  std::string url(base_url);
  url += path_and_query;
  return url;
}

std::string_view reason_phrase(int status) {
  static constexpr std::pair<int, std::string_view> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {208, "Already Reported"},
      {226, "IM Used"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Payload Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {418, "I'm a teapot"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Entity"},
      {423, "Locked"},
      {424, "Failed Dependency"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"},
      {508, "Loop Detected"},
      {510, "Not Extended"},
      {511, "Network Authentication Required"},
  };
  // A linear search; a code missing from the table, such as 299, gets the fixed unknown text.
  const auto* it = std::find_if(std::begin(kPhrases), std::end(kPhrases),
                                [status](const auto& p) { return p.first == status; });
  return it == std::end(kPhrases) ? std::string_view("<unknown status code>") : it->second;
}

// Both ends are inclusive, so 200 and 299 both count as success.
bool is_success_status(int status) { return status >= 200 && status <= 299; }

std::string status_failure_text(std::string_view label, int status) {
  std::string text(label);
  text += ": ";
  text += std::to_string(status);
  text += ' ';
  text += reason_phrase(status);
  return text;
}

std::vector<HttpHeader> backend_headers(const std::optional<std::string>& access_token,
                                        const std::string& anon_key, std::vector<HttpHeader> extras,
                                        bool json_body) {
  // Room for the extras plus at most three added headers.
  std::vector<HttpHeader> headers;
  headers.reserve(extras.size() + 3);
  if (access_token) headers.push_back({"Authorization", "Bearer " + *access_token});
  headers.push_back({"apikey", anon_key});
  bool has_content_type = false;
  for (auto& h : extras) {
    // Matched by exact name only; any extra header that matches suppresses the default added
    // below.
    has_content_type = has_content_type || h.name == "Content-Type";
    headers.push_back(std::move(h));
  }
  if (json_body && !has_content_type) headers.push_back({"Content-Type", "application/json"});
  return headers;
}

HttpRequest build_backend_request(const BackendContext& ctx, const Endpoint& endpoint) {
  HttpRequest request;
  request.method = endpoint.method;
  request.url = join_url(ctx.base_url, endpoint.path);
  // The context always holds a token string, so the optional is always engaged and Authorization
  // is always sent here. The JSON Content-Type is added only when the endpoint has a body.
  request.headers =
      backend_headers(ctx.access_token, ctx.anon_key, endpoint.extra_headers, endpoint.json_body.has_value());
  request.body = endpoint.json_body;
  return request;
}

Result<HttpResponse> send_checked(HttpClient& client, const HttpRequest& request, std::string_view label) {
  auto response = client.send(request);
  // A client failure passes through unchanged; the label is used only for a status failure.
  if (!response) return response;
  if (!is_success_status(response->status)) {
    return Result<HttpResponse>::error(status_failure_text(label, response->status));
  }
  return response;
}

Result<json> parse_json_body(const HttpResponse& response) {
  // A broken-off body is reported as its read error, before any parse is tried.
  if (response.body_error) return Result<json>::error(*response.body_error);
  return parse_json_reply(response.body);
}

Result<json> parse_json_reply(std::string_view body) {
  // The configuration's strict reader: bounded depth, no byte-order mark, so
  // no reply can reach a recursive step deeper than that bound.
  auto value = parse_json_text(body);
  // Any strict-reader failure, whether syntax, depth or byte-order mark, is replaced by the one
  // fixed text the page knows.
  if (!value) return Result<json>::error(std::string(kDecodeErrorText));
  return value;
}

std::string compact_json(const json& value) {
  // An indent of -1 gives compact output; the replace handler substitutes invalid UTF-8 with
  // U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace pemo
