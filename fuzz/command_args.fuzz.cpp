// The page's command arguments, for every backend and local command. The
// first byte picks the command, the rest is the arguments' JSON as the bridge
// passes it on ("$A" and "$R" stand for tokens). No error text or diagnostic
// repeats a token it was not given in the arguments, and every request body
// is JSON.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <variant>

#include "backend/commands.hpp"
#include "fuzz_check.hpp"
#include "platform/activity/doubles/scripted_activity_source.hpp"
#include "platform/core/doubles/fake_clock.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "platform/desktop/doubles/memory_autostart.hpp"
#include "platform/desktop/doubles/recording_url_opener.hpp"
#include "platform/http/doubles/recording_http.hpp"
#include "platform/system/doubles/fake_environment.hpp"
#include "shell/local_commands.hpp"
#include "state/app_state.hpp"
#include "state/convention.hpp"
#include "state/session.hpp"
#include "state/tray_status.hpp"

using nlohmann::json;
using pemo::fuzz::check;
using pemo::fuzz::holds_part_of;
using pemo::fuzz::kAccessToken;
using pemo::fuzz::kRefreshToken;

namespace {

// The first input byte modulo the 36 names of both lists picks the command; picks 0 to 19 land in
// this list, and the rest land in the local list at the pick minus 20.
constexpr const char* kBackendCommands[] = {
    "intervention_action",
    "get_wellbeing",
    "get_daily_wellbeing",
    "get_device_states",
    "get_learning_state",
    "get_intervention_quality",
    "set_dnd_meetings",
    "create_channel_link_code",
    "submit_feedback",
    "sync_prompt_stats",
    "get_day_report",
    "get_day_review",
    "submit_day_review_answer",
    "get_calendar_status",
    "save_calendar_feed",
    "remove_calendar_feed",
    "disconnect_calendar_provider",
    "get_calendar_source_status",
    "clear_session",
    "erase_my_data",
};
constexpr const char* kLocalCommands[] = {
    "get_config",           "save_config",           "has_session",       "save_session",
    "give_consent",         "get_device_id",         "set_tray_status",   "set_context_adjusted",
    "get_current_indices",  "autostart_enable",      "autostart_disable", "autostart_is_enabled",
    "monitoring_is_active", "session_persist_error", "get_session_email", "open_google_consent",
};
// The reply a backend command gets with status 200 is the first byte divided by 36, modulo 4: byte
// 45 picks sync_prompt_stats (45 % 36 = 9) and the string reply ((45 / 36) % 4 = 1).
constexpr const char* kReplies[] = {"null", "\"LINK42\"", R"({"deleted":true})", "[]"};

// `token` may appear in `text` only when the arguments carried it.
void check_token_kept(std::string_view text, std::string_view args_text, std::string_view token,
                      const char* where) {
  // A token the arguments already held may come back without counting as a leak, so the check is
  // skipped.
  if (holds_part_of(args_text, token)) return;
  check(!holds_part_of(text, token), where, text);
}

// The recording double answers every request of the command with status 200 and reply_body, and
// the access token offered is always kAccessToken.
void run_backend(const char* name, const json& args, const std::string& args_text, const char* reply_body) {
  pemo::testing::RecordingHttp http;
  http.respond(200, reply_body);
  // The base URL ends in a slash, so a path joined with its own leading slash shows up as the
  // doubled slash the check below refuses.
  const pemo::AppConfig config{"https://backend.example/", "anon-key", true, "adult"};
  const pemo::BackendDeps deps{
      [&] { return config; },
      [](pemo::AppConfig) {},
      [](const pemo::AppConfig&) { return pemo::ok_status(); },
      [] { return std::optional<std::string>(kAccessToken); },
      [] {},
      [] {},
      [] { return pemo::ok_status(); },
      http,
  };
  const auto reply = pemo::run_backend_command(name, args, deps);
  if (!reply) {
    check_token_kept(reply.error(), args_text, kAccessToken, name);
  } else {
    check(json::accept(pemo::compact_json(*reply)), "the page gets JSON", name);
  }
  // Each recorded request is checked, including those made before a reply that failed.
  for (const auto& request : http.requests()) {
    check(request.url.starts_with("https://backend.example/") &&
              !request.url.starts_with("https://backend.example//"),
          "the request goes to the backend", request.url);
    if (request.body) check(json::accept(*request.body), "a request body is JSON", *request.body);
    check_token_kept(request.url, args_text, kAccessToken, "request URL");
  }
}

// Every input gets fresh doubles, state and clock, rooted in the run folder, so what one local
// command writes into them cannot reach the next input.
void run_local(const char* name, const json& args, const std::string& args_text) {
  pemo::testing::FakeEnvironment env;
  env.set("HOME", pemo::fuzz::run_folder());
  env.set("XDG_CONFIG_HOME", pemo::fuzz::run_folder());
  pemo::testing::FakeClock clock;
  pemo::AppState state{clock.monotonic_ms()};
  state.replace_config({"https://backend.example", "anon-key", false, std::nullopt});
  pemo::TrayStatus tray_status;
  pemo::testing::MemoryCredentialStore store;
  pemo::testing::RecordingUrlOpener opener;
  pemo::testing::MemoryAutostart autostart;
  pemo::testing::ScriptedActivitySource activity;
  std::ostringstream diagnostics;
  pemo::LocalContext ctx{state,     tray_status, env,      store, opener,
                         autostart, [] {},       activity, clock, diagnostics};
  // The cached session and the persist error are not part of ctx and outlive a single run, so they
  // are cleared here; otherwise a session cached by an earlier input would sway the checks below.
  pemo::clear_cached_session();
  pemo::record_persist_error(std::nullopt);

  const auto reply = pemo::run_local_command(name, args, ctx);
  // save_session receives the tokens on purpose, so it is held to an empty reference: any part of
  // either token in its error text or diagnostics fails the check, even though its arguments carry
  // them.
  const bool tokens_given = std::string_view(name) == "save_session";
  const std::string_view reference = tokens_given ? std::string_view() : args_text;
  for (const std::string_view token : {kAccessToken, kRefreshToken}) {
    if (!reply) check_token_kept(reply.error(), reference, token, name);
    check_token_kept(diagnostics.str(), reference, token, "diagnostics");
  }
  if (reply) {
    // A local reply is either text already written as JSON or a json value, which is compacted
    // before the check.
    const auto* text = std::get_if<pemo::JsonText>(&*reply);
    check(json::accept(text ? text->text : pemo::compact_json(std::get<json>(*reply))), "the page gets JSON",
          name);
  }
  // After a successful save_session, the pair from the arguments must be both the cached session
  // and the session read back from the store.
  if (tokens_given && reply) {
    const pemo::SessionTokens given{args.at("accessToken").get<std::string>(),
                                    args.at("refreshToken").get<std::string>()};
    check(pemo::cached_session() == given, "the saved session is cached");
    const auto stored = pemo::load_stored_session(store);
    // A blank access token is stored but reads as no session.
    check(stored.ok() && (pemo::is_blank(given.access_token) ? !stored->has_value() : **stored == given),
          "the saved session reads back the same");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  constexpr std::size_t kBackend = std::size(kBackendCommands);
  constexpr std::size_t kAll = kBackend + std::size(kLocalCommands);
  const std::size_t pick = data[0] % kAll;
  const std::string args_text =
      pemo::fuzz::with_tokens(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));
  // What the bridge passes on: the message's arguments when they are an
  // object, else an empty object.
  json args = json::parse(args_text, nullptr, false);
  // Input that does not parse as JSON is not run at all.
  if (args.is_discarded()) return 0;
  if (!args.is_object()) args = json::object();

  if (pick < kBackend) {
    run_backend(kBackendCommands[pick], args, args_text, kReplies[(data[0] / kAll) % std::size(kReplies)]);
  } else {
    run_local(kLocalCommands[pick - kBackend], args, args_text);
  }
  return 0;
}
