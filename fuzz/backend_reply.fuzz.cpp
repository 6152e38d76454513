// The backend's replies: the body reader, the refresh grant and the commands
// that look inside a reply. The first byte picks the status code, the rest
// is the body ("$A" and "$R" stand for the session's tokens). No error text
// repeats any part of a token, and what the page gets is JSON.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "backend/commands.hpp"
#include "fuzz_check.hpp"
#include "monitor/state_client.hpp"
#include "platform/http/doubles/recording_http.hpp"
#include "state/convention.hpp"

using nlohmann::json;
using pemo::fuzz::check;
using pemo::fuzz::check_no_token;

namespace {

constexpr int kStatuses[] = {200, 201, 204, 299, 300, 400, 401, 404, 500, 503};

// Commands that read the reply, with arguments they accept.
struct Reader {
  const char* name;
  const char* args;
};
constexpr Reader kReaders[] = {
    {"get_wellbeing", "{}"},
    {"create_channel_link_code", "{}"},
    {"erase_my_data", "{}"},
    {"submit_feedback", R"({"capturedAt":"2025-01-01T00:00:00Z","kind":"k"})"},
    {"get_day_review", R"({"date":"2025-01-01","tzOffset":60})"},
};

void read_with_command(const Reader& reader, int status, const std::string& body) {
  pemo::testing::RecordingHttp http;
  http.respond(status, body);
  const pemo::AppConfig config{"https://backend.example", "anon-key", true, "adult"};
  const pemo::BackendDeps deps{
      [&] { return config; },
      [](pemo::AppConfig) {},
      [](const pemo::AppConfig&) { return pemo::ok_status(); },
      [] { return std::optional<std::string>(pemo::fuzz::kAccessToken); },
      [] {},
      [] {},
      [] { return pemo::ok_status(); },
      http,
  };
  const auto reply = pemo::run_backend_command(reader.name, json::parse(reader.args), deps);
  if (!reply) {
    check_no_token(reply.error(), reader.name);
    return;
  }
  check(json::accept(pemo::compact_json(*reply)), "the page gets JSON", reader.name);
  if (std::string_view(reader.name) == "create_channel_link_code") {
    check(reply->is_string(), "a link code is a text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int status = kStatuses[data[0] % std::size(kStatuses)];
  const std::string body =
      pemo::fuzz::with_tokens(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

  const auto value = pemo::parse_json_body(pemo::HttpResponse{status, body, std::nullopt});
  if (value) {
    check(json::accept(pemo::compact_json(*value)), "a reply value is written as JSON");
  } else {
    check_no_token(value.error(), "reply body error");
  }

  {
    pemo::testing::RecordingHttp http;
    http.respond(status, body);
    const auto client = http.create();
    const auto pair = pemo::request_token_refresh(*client, "https://backend.example", "anon-key",
                                                  std::string(pemo::fuzz::kRefreshToken));
    if (!pair) {
      check_no_token(pair.error(), "refresh grant error");
    } else {
      const auto reply = json::parse(body, nullptr, false);
      check(reply.is_object() && reply.value("access_token", json()) == pair->access_token &&
                reply.value("refresh_token", json()) == pair->refresh_token,
            "the new pair is the reply's");
    }
  }

  read_with_command(kReaders[(data[0] / std::size(kStatuses)) % std::size(kReaders)], status, body);
  return 0;
}
