/*
 * Backend answers HTTP-shaped calls for an auth service, REST procedures and tables, server
 * functions and public storage objects, keeping every user's data in data_ and one-time codes in
 * otp_codes_, which is never saved. start must run first to load the data file or seed the demo
 * user. handle and handle_admin each take mu_ for the whole call, route it, and write data_ to
 * disk after a successful non-GET request. Authenticated routes receive the User found by
 * authenticate, which checks the JWT, the live session and the token serial against
 * tokens_valid_from.
 */
#include "standin/backend.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <tuple>

#include "standin/crypto.hpp"
#include "standin/jwt.hpp"
#include "standin/postgrest.hpp"
#include "standin/time_text.hpp"
#include "standin/wellbeing.hpp"

namespace pemo::standin {

namespace {

// One hour: 60 × 60 × 1000 = 3,600,000 ms.
constexpr std::int64_t kOtpLifetimeMs = 3'600'000;
// 15 minutes = 900,000 ms.
constexpr std::int64_t kLinkCodeLifetimeMs = 15 * 60'000;
// state() drops the oldest stored sample once a user holds more than this.
constexpr std::size_t kMaxSamplesPerUser = 20'000;
// Upper bound of the days parameter of intervention_quality; the lower bound is 1.
constexpr std::int64_t kMaxQualityDays = 365;
// 14 hours = 840 minutes, the widest tz_offset day_review accepts in either direction.
constexpr std::int64_t kMaxTzOffsetMin = 14 * 60;
// Paths under this prefix name entries of data_.objects by the text after it and are served
// without authentication.
constexpr const char* kStorePrefix = "/storage/v1/object/public/";
constexpr const char* kTokenChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// The 32 characters leave out I, O, 0 and 1, which are easy to confuse when a code is typed by
// hand.
constexpr const char* kLinkCodeChars = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// The body as JSON; none when it is empty or not JSON.
std::optional<nlohmann::json> parse_body(const Call& call) {
  // Parsing runs without exceptions: invalid text, including an empty body, yields a discarded
  // value, mapped here to nullopt.
  auto v = nlohmann::json::parse(call.body, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

Reply bad_json(const Call& call) {
  // The error shape follows the path prefix, so each API family fails in its own format.
  if (call.path.starts_with("/rest/")) return rest_error(400, "PGRST102", "Empty or invalid json");
  if (call.path.starts_with("/auth/"))
    return auth_error(400, "bad_json", "Could not parse request body as JSON");
  return function_error(400, "corpo della richiesta non valido: serve un oggetto JSON");
}

// Parses the body as a JSON object into `out`; else the error reply.
std::optional<Reply> object_body(const Call& call, nlohmann::json& out) {
  // Valid JSON that is not an object, such as an array or a number, is rejected too; the optional
  // is engaged only on error, which lets callers write if (auto e = object_body(...)) return *e.
  auto v = parse_body(call);
  if (!v || !v->is_object()) return bad_json(call);
  out = std::move(*v);
  return std::nullopt;
}

// A member that may be absent or null but else must have the right type.
bool optional_member_ok(const nlohmann::json& obj, const char* key, nlohmann::json::value_t type) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // Only unsigned integers pass: -1 is parsed as a signed integer and 3.0 as a float, so both
  // fail.
  if (type == nlohmann::json::value_t::number_unsigned) return it->is_number_unsigned();
  // number_float accepts any number, integers included.
  if (type == nlohmann::json::value_t::number_float) return it->is_number();
  return it->type() == type;
}

// A plausible address: one "@" with text on both sides and no blanks.
bool valid_email(const std::string& email) {
  // "a@b" passes; "@b", "a@", "a@b@c" and "a b@c" fail.
  const auto at = email.find('@');
  return at != std::string::npos && at > 0 && at + 1 < email.size() &&
         email.find('@', at + 1) == std::string::npos && email.find_first_of(" \t\r\n") == std::string::npos;
}

bool is_index(const nlohmann::json& obj, const char* key) {
  const auto it = obj.find(key);
  // Unlike optional_member_ok, a missing member fails: the value must be a finite number in 0..1,
  // bounds included.
  return it != obj.end() && it->is_number() && std::isfinite(it->get<double>()) && it->get<double>() >= 0 &&
         it->get<double>() <= 1;
}

nlohmann::json user_json(const User& u) {
  // Users are always reported as confirmed, at their creation time.
  const std::string created = format_iso_time(u.created_at_ms);
  return {{"id", u.id},
          {"aud", "authenticated"},
          {"role", "authenticated"},
          {"email", u.email},
          {"email_confirmed_at", created},
          {"created_at", created},
          {"app_metadata", {{"provider", "email"}, {"providers", {"email"}}}},
          {"user_metadata", nlohmann::json::object()}};
}

nlohmann::json intervention_json(const Intervention& i) {
  return {{"id", i.id},
          {"message_text", i.message_text},
          {"feedback", i.feedback},
          {"created_at", format_iso_time(i.created_at_ms)},
          {"responded_at", i.responded_at_ms ? nlohmann::json(format_iso_time(*i.responded_at_ms))
                                             : nlohmann::json(nullptr)}};
}

// The host part of a feed address, as its label.
std::string feed_label(const std::string& url) {
  const auto scheme = url.find("://");
  const auto start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  const std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return host.empty() ? "Calendario ICS" : host;
}

// The status_since time changes only when the status does, so repeating the same status keeps the
// earlier time; an unknown source is appended.
void set_source(User& user, const std::string& source, const std::string& status, std::int64_t since_ms) {
  for (auto& s : user.sources) {
    if (s.source == source) {
      if (s.status != status) s.since_ms = since_ms;
      s.status = status;
      return;
    }
  }
  user.sources.push_back({source, status, since_ms});
}

void drop_source(User& user, const std::string& source) {
  // Removes every entry for that source; nothing happens when there is none.
  std::erase_if(user.sources, [&](const SourceStatus& s) { return s.source == source; });
}

}  // namespace

Backend::Backend(BackendOptions options, Clock& clock, Line out, Line err)
    : options_(std::move(options)), clock_(clock), out_(std::move(out)), err_(std::move(err)) {}

// All times come from the injected clock, so tests can move time forward and expire codes and
// tokens.
std::int64_t Backend::now_ms() const { return clock_.wall_ms(); }

// A saved file replaces data_ entirely; otherwise the demo user is seeded and saved at once, so
// the file exists after the first start. Without a data file the data lives only in memory.
Status Backend::start() {
  std::lock_guard lock(mu_);
  if (options_.data_file && std::filesystem::exists(*options_.data_file)) {
    auto loaded = load_store(*options_.data_file);
    if (!loaded) return Status::error(loaded.error());
    data_ = std::move(*loaded);
    return ok_status();
  }
  seed();
  save();
  return ok_status();
}

// otp_codes_ lives outside data_, so it is cleared separately.
void Backend::reset() {
  std::lock_guard lock(mu_);
  data_ = StoreData{};
  otp_codes_.clear();
  seed();
  save();
}

void Backend::set_issuer(std::string issuer) {
  std::lock_guard lock(mu_);
  options_.issuer = std::move(issuer);
}

// The demo user gets a password only when demo_password is set.
void Backend::seed() { add_user(kDemoEmail, options_.demo_password); }

// A failed save is reported on err_ only; the call that caused it still returns its reply.
void Backend::save() {
  if (!options_.data_file) return;
  const Status s = save_store(data_, *options_.data_file);
  if (!s) err_("pemo-standin: salvataggio dati fallito: " + s.error());
}

User* Backend::find_user_by_email(const std::string& email) {
  // add_user stores addresses lowercased, so lowercasing the input makes the lookup
  // case-insensitive.
  const std::string key = ascii_lower(email);
  for (auto& u : data_.users) {
    if (u.email == key) return &u;
  }
  return nullptr;
}

User* Backend::find_user_by_id(const std::string& id) {
  for (auto& u : data_.users) {
    if (u.id == id) return &u;
  }
  return nullptr;
}

// The returned reference points into data_.users; the push_back can invalidate any User pointer or
// reference taken before it.
User& Backend::add_user(const std::string& email, const std::optional<std::string>& password) {
  User u;
  u.id = uuid_v4();
  u.email = ascii_lower(email);
  u.created_at_ms = now_ms();
  // A user without a password can sign in only by one-time code, since the password grant rejects
  // them.
  if (password) u.password = hash_password(*password);
  data_.users.push_back(std::move(u));
  return data_.users.back();
}

// Each access token carries a fresh serial in jti; authenticate rejects serials below the user's
// tokens_valid_from. With next_serial 5 the token gets "5" and next_serial becomes 6;
// admin_expire_tokens then sets tokens_valid_from to 6, so this token fails and the next one (6)
// passes.
nlohmann::json Backend::issue_session(User& user, const std::string& session_id) {
  const std::int64_t now_s = now_ms() / 1000;
  const std::uint64_t serial = data_.next_serial++;
  const nlohmann::json claims = {{"aud", "authenticated"},
                                 {"exp", now_s + options_.token_ttl_s},
                                 {"iat", now_s},
                                 {"iss", options_.issuer},
                                 {"sub", user.id},
                                 {"email", user.email},
                                 {"role", "authenticated"},
                                 {"session_id", session_id},
                                 {"jti", std::to_string(serial)}};
  const std::string refresh = random_text(32, kTokenChars);
  // Only the SHA-256 of the refresh token is stored; the plain token exists only in the reply.
  data_.refresh_tokens[sha256_hex(refresh)] = {user.id, session_id};
  // A refreshed session reuses its id, so the set holds one entry per session, not per token.
  user.sessions.insert(session_id);
  return {{"access_token", sign_jwt(claims, options_.jwt_secret)},
          {"token_type", "bearer"},
          {"expires_in", options_.token_ttl_s},
          {"expires_at", now_s + options_.token_ttl_s},
          {"refresh_token", refresh},
          {"user", user_json(user)}};
}

// Without only_session every refresh token and session of the user goes; with it only that
// session's tokens and entry, so its access tokens also fail authenticate from then on.
void Backend::drop_sessions(User& user, const std::optional<std::string>& only_session) {
  std::erase_if(data_.refresh_tokens, [&](const auto& entry) {
    return entry.second.user_id == user.id && (!only_session || entry.second.session_id == *only_session);
  });
  if (only_session) {
    user.sessions.erase(*only_session);
  } else {
    user.sessions.clear();
  }
}

Result<User*> Backend::authenticate(const Call& call) {
  using R = Result<User*>;
  const std::string header = call.header("authorization");
  // The size check keeps substr in range; the "Bearer " prefix is matched case-insensitively.
  if (header.size() < 7 || ascii_lower(header.substr(0, 7)) != "bearer ")
    return R::error("missing bearer token");
  // The JWT is checked against the shared secret and the current time in seconds.
  auto claims = verify_jwt(header.substr(7), options_.jwt_secret, now_ms() / 1000);
  if (!claims) return R::error(claims.error());
  User* user = find_user_by_id(string_member(*claims, "sub").value_or(""));
  if (!user) return R::error("user not found");
  // A session removed by logout or erase makes its still-unexpired access tokens fail here.
  if (!user->sessions.count(string_member(*claims, "session_id").value_or(""))) {
    return R::error("session not found");
  }
  const std::string jti = string_member(*claims, "jti").value_or("");
  std::uint64_t serial = 0;
  const auto [end, ec] = std::from_chars(jti.data(), jti.data() + jti.size(), serial);
  // The serial must be the whole jti: "" and "12x" both fail.
  if (ec != std::errc() || end != jti.data() + jti.size()) return R::error("token has no serial");
  if (serial < user->tokens_valid_from) return R::error("token is expired");
  return user;
}

// The whole call runs under mu_. Only non-GET, non-HEAD calls that succeed (status below 400) are
// saved, so reads and rejected writes never rewrite the file.
Reply Backend::handle(const Call& call) {
  std::lock_guard lock(mu_);
  Reply reply = dispatch(call);
  if (call.method != "GET" && call.method != "HEAD" && reply.status < 400) save();
  return reply;
}

Reply Backend::dispatch(const Call& call) {
  struct Route {
    const char* method;
    const char* path;
    Handler handler;
    PublicHandler public_handler;
  };
  // Each route has either a handler, run after authentication with the user, or a public_handler,
  // run without it. A path may appear with several methods, as calendar-feed does.
  static const Route kRoutes[] = {
      {"POST", "/auth/v1/otp", nullptr, &Backend::otp},
      {"POST", "/auth/v1/verify", nullptr, &Backend::verify},
      {"POST", "/auth/v1/token", nullptr, &Backend::token},
      {"POST", "/auth/v1/logout", &Backend::logout, nullptr},
      {"POST", "/rest/v1/rpc/get_own_wellbeing", &Backend::get_own_wellbeing, nullptr},
      {"POST", "/rest/v1/rpc/get_own_daily_wellbeing", &Backend::get_own_daily_wellbeing, nullptr},
      {"POST", "/rest/v1/rpc/get_own_device_states", &Backend::get_own_device_states, nullptr},
      {"POST", "/rest/v1/rpc/set_dnd_meetings", &Backend::set_dnd_meetings, nullptr},
      {"POST", "/rest/v1/rpc/create_channel_link_code", &Backend::create_channel_link_code, nullptr},
      {"POST", "/rest/v1/rpc/attest_age_band", &Backend::attest_age_band, nullptr},
      {"GET", "/rest/v1/intervention_log", &Backend::read_intervention_log, nullptr},
      {"GET", "/rest/v1/calendar_source_status", &Backend::read_calendar_source_status, nullptr},
      {"GET", "/rest/v1/prompt_stats_weekly", &Backend::read_prompt_stats_weekly, nullptr},
      {"POST", "/rest/v1/prompt_stats_weekly", &Backend::upsert_prompt_stats_weekly, nullptr},
      {"POST", "/functions/v1/state", &Backend::state, nullptr},
      {"GET", "/functions/v1/learning-state", &Backend::learning_state, nullptr},
      {"GET", "/functions/v1/intervention-quality", &Backend::intervention_quality, nullptr},
      {"GET", "/functions/v1/day-report", &Backend::day_report, nullptr},
      {"GET", "/functions/v1/day-review", &Backend::day_review, nullptr},
      {"POST", "/functions/v1/day-review-answer", &Backend::day_review_answer, nullptr},
      {"POST", "/functions/v1/feedback", &Backend::feedback, nullptr},
      {"POST", "/functions/v1/intervention-action", &Backend::intervention_action, nullptr},
      {"GET", "/functions/v1/calendar-feed", &Backend::calendar_status, nullptr},
      {"POST", "/functions/v1/calendar-feed", &Backend::calendar_add, nullptr},
      {"DELETE", "/functions/v1/calendar-feed", &Backend::calendar_delete, nullptr},
      {"POST", "/functions/v1/erase-my-data", &Backend::erase_my_data, nullptr},
  };

  // Storage is checked before the route table; "/storage/v1/object/public/a/b.json" serves the
  // object named "a/b.json".
  if (call.path.starts_with(kStorePrefix)) {
    if (call.method != "GET" && call.method != "HEAD") {
      return storage_error(405, "method_not_allowed", "Method not allowed");
    }
    const auto it = data_.objects.find(call.path.substr(std::string_view(kStorePrefix).size()));
    if (it == data_.objects.end()) return storage_error(404, "not_found", "Object not found");
    return Reply{200, it->second.body, it->second.content_type};
  }

  // path_known separates a known path called with another method (405) from an unknown path (404).
  bool path_known = false;
  for (const Route& route : kRoutes) {
    if (call.path != route.path) continue;
    path_known = true;
    if (call.method != route.method) continue;
    if (route.public_handler) return (this->*route.public_handler)(call);
    auto user = authenticate(call);
    if (!user) {
      // The 401 body follows the path family, as bad_json does.
      if (call.path.starts_with("/rest/")) return rest_error(401, "PGRST301", "JWT invalid: " + user.error());
      if (call.path.starts_with("/auth/")) return auth_error(401, "bad_jwt", "invalid JWT: " + user.error());
      return json_reply(401, {{"code", 401}, {"message", "Invalid JWT: " + user.error()}});
    }
    return (this->*route.handler)(call, **user);
  }
  if (path_known) return error_for_path(call.path, 405, "method_not_allowed", "Metodo non ammesso");
  // 13 and 9 are the lengths of "/rest/v1/rpc/" and "/rest/v1/", so the message names just the
  // function or table.
  if (call.path.starts_with("/rest/v1/rpc/")) {
    return rest_error(404, "PGRST202", "Could not find the function " + call.path.substr(13));
  }
  if (call.path.starts_with("/rest/v1/")) {
    return rest_error(404, "PGRST205", "Could not find the table " + call.path.substr(9));
  }
  if (call.path.starts_with("/auth/")) return auth_error(404, "not_found", "Not found");
  return function_error(404, "funzione non trovata: " + call.path);
}

// ---- authentication ---------------------------------------------------------

Reply Backend::otp(const Call& call) {
  // The code is six random digits printed on out_ and readable through admin_otp; the reply is an
  // empty object either way.
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto email = string_member(body, "email");
  // A missing or empty address gets 422; a malformed one gets 400.
  if (!email || email->empty())
    return auth_error(422, "validation_failed", "You must provide an email address");
  if (!valid_email(*email)) {
    return auth_error(400, "validation_failed", "Unable to validate email address: invalid format");
  }
  if (!optional_member_ok(body, "create_user", nlohmann::json::value_t::boolean)) {
    return auth_error(400, "validation_failed", "create_user must be true or false");
  }
  // Unlike the hosted service, any address may sign up here, even with
  // create_user false: whoever runs the stand-in can try it with their own.
  User* user = find_user_by_email(*email);
  // An unknown address becomes a new passwordless user, whatever create_user says.
  if (!user) user = &add_user(*email, std::nullopt);
  const std::string code = random_text(6, "0123456789");
  // Codes are keyed by the lowercased address: a new request replaces the earlier code and
  // restarts its hour.
  otp_codes_[user->email] = {code, now_ms() + kOtpLifetimeMs};
  out_("pemo-standin: codice per " + user->email + ": " + code);
  return json_reply(200, nlohmann::json::object());
}

// type must be "email" or "magiclink". A code is refused when missing, expired (expiry at or
// before now) or different; the compare runs in constant time. A failed try leaves the code in
// place, a success removes it so it serves once, and each success opens a new session id.
Reply Backend::verify(const Call& call) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto type = string_member(body, "type");
  if (!type || (*type != "email" && *type != "magiclink")) {
    return auth_error(400, "validation_failed", "Verify requires a verification type");
  }
  const auto email = string_member(body, "email");
  const auto token = string_member(body, "token");
  if (!email || !token) return auth_error(400, "validation_failed", "Verify requires an email and a token");
  const auto it = otp_codes_.find(ascii_lower(*email));
  if (it == otp_codes_.end() || it->second.expires_at_ms <= now_ms() ||
      !equal_constant_time(it->second.code, *token)) {
    return auth_error(403, "otp_expired", "Token has expired or is invalid");
  }
  otp_codes_.erase(it);
  User* user = find_user_by_email(*email);
  // The user may be gone even though a code was found, so this lookup can still fail.
  if (!user) return auth_error(403, "otp_expired", "Token has expired or is invalid");
  return json_reply(200, issue_session(*user, uuid_v4()));
}

Reply Backend::token(const Call& call) {
  // grant_type comes from the query string and is checked before the body is read.
  const std::string* grant = call.param("grant_type");
  if (!grant || (*grant != "password" && *grant != "refresh_token")) {
    return grant_error(400, "unsupported_grant_type", "grant_type must be password or refresh_token");
  }
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  if (*grant == "password") {
    const auto email = string_member(body, "email");
    const auto password = string_member(body, "password");
    if (!email || !password)
      return grant_error(400, "invalid_request", "An email and a password are required");
    User* user = find_user_by_email(*email);
    // An unknown user, a passwordless user and a wrong password all get the same invalid_grant
    // reply.
    if (!user || !user->password || !check_password(*user->password, *password)) {
      return grant_error(400, "invalid_grant", "Invalid login credentials");
    }
    return json_reply(200, issue_session(*user, uuid_v4()));
  }
  const auto refresh = string_member(body, "refresh_token");
  if (!refresh) return grant_error(400, "invalid_request", "refresh_token is required");
  // The token is found by its hash; it is refused when unknown, when its user is gone or when its
  // session has been logged out.
  const auto it = data_.refresh_tokens.find(sha256_hex(*refresh));
  User* user = it == data_.refresh_tokens.end() ? nullptr : find_user_by_id(it->second.user_id);
  if (!user || !user->sessions.count(it->second.session_id)) {
    return grant_error(400, "invalid_grant", "Invalid Refresh Token: Refresh Token Not Found");
  }
  // Each refresh token serves once; the new pair continues the session.
  const std::string session_id = it->second.session_id;
  // The used token is erased before issue_session stores its successor under the same session id.
  data_.refresh_tokens.erase(it);
  return json_reply(200, issue_session(*user, session_id));
}

Reply Backend::logout(const Call& call, User& user) {
  // scope=local drops only the calling session; any other scope, or none, drops every session of
  // the user.
  const std::string* scope = call.param("scope");
  std::optional<std::string> only;
  if (scope && *scope == "local") {
    // Verified a moment ago by authenticate(), under the same lock.
    const auto claims =
        verify_jwt(call.header("authorization").substr(7), options_.jwt_secret, now_ms() / 1000);
    only = claims ? string_member(*claims, "session_id").value_or("") : "";
  }
  drop_sessions(user, only);
  return empty_reply(204);
}

// ---- remote procedures ------------------------------------------------------

Reply Backend::get_own_wellbeing(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // Default trend count when p_trend_count is absent or null; otherwise it must be an unsigned
  // integer, and the reply echoes the bad value.
  std::uint64_t count = 200;
  if (const auto it = body.find("p_trend_count"); it != body.end() && !it->is_null()) {
    if (!it->is_number_unsigned()) {
      return rest_error(400, "22P02", "invalid input syntax for type integer: " + to_text(*it));
    }
    count = it->get<std::uint64_t>();
  }
  return json_reply(200, wellbeing_summaries(user.samples, count));
}

Reply Backend::get_own_daily_wellbeing(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // Both bounds are required as text in day form; the error names the first bad one: to when from
  // parses, else from.
  const auto from = string_member(body, "p_from");
  const auto to = string_member(body, "p_to");
  if (!from || !to) return rest_error(400, "PGRST202", "get_own_daily_wellbeing needs p_from and p_to");
  const auto from_day = parse_day(*from);
  const auto to_day = parse_day(*to);
  if (!from_day || !to_day) {
    return rest_error(400, "22007",
                      "invalid input syntax for type date: \"" + (from_day ? *to : *from) + "\"");
  }
  return json_reply(200, daily_rows(user.samples, *from_day, *to_day));
}

Reply Backend::get_own_device_states(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  return json_reply(200, device_states(user.samples));
}

Reply Backend::set_dnd_meetings(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto on = body.find("p_on");
  // p_on is required and must be a JSON boolean; "true" as text is refused.
  if (on == body.end() || !on->is_boolean()) return rest_error(400, "22P02", "p_on must be true or false");
  user.learning.dnd_meetings = on->get<bool>();
  return empty_reply(204);
}

Reply Backend::create_channel_link_code(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // An absent p_provider is nullopt, which differs from "teams" and so is refused.
  if (string_member(body, "p_provider") != "teams")
    return rest_error(400, "P0001", "provider non supportato");
  const std::int64_t now = now_ms();
  // Expired codes are pruned on each request; earlier unexpired codes stay valid beside the new
  // one. The reply body is the code as a JSON string.
  std::erase_if(user.link_codes, [&](const LinkCode& c) { return c.expires_at_ms <= now; });
  LinkCode code{random_text(6, kLinkCodeChars), now + kLinkCodeLifetimeMs};
  user.link_codes.push_back(code);
  return json_reply(200, code.code);
}

Reply Backend::attest_age_band(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto band = string_member(body, "p_age_band");
  // An absent band is nullopt and fails both comparisons. An absent consent version is stored as
  // nullopt, clearing an earlier one.
  if (band != "14_17" && band != "adult") return rest_error(400, "P0001", "fascia d'età non valida");
  if (!optional_member_ok(body, "p_consent_version", nlohmann::json::value_t::string)) {
    return rest_error(400, "22P02", "p_consent_version must be text");
  }
  user.age_band = *band;
  user.consent_version = string_member(body, "p_consent_version");
  return empty_reply(204);
}

// ---- tables -----------------------------------------------------------------

Reply Backend::read_intervention_log(const Call& call, User& user) {
  // Rows are built from the user's data, then query_table answers them with the listed columns and
  // the call's query string.
  std::vector<nlohmann::json> rows;
  for (const auto& i : user.interventions) rows.push_back(intervention_json(i));
  return query_table("intervention_log", {"id", "message_text", "feedback", "created_at", "responded_at"},
                     std::move(rows), call.query);
}

Reply Backend::read_calendar_source_status(const Call& call, User& user) {
  std::vector<nlohmann::json> rows;
  for (const auto& s : user.sources) {
    rows.push_back(
        {{"source", s.source}, {"status", s.status}, {"status_since", format_iso_time(s.since_ms)}});
  }
  return query_table("calendar_source_status", {"source", "status", "status_since"}, std::move(rows),
                     call.query);
}

Reply Backend::read_prompt_stats_weekly(const Call& call, User& user) {
  std::vector<nlohmann::json> rows;
  for (const auto& p : user.prompt_stats) {
    rows.push_back({{"iso_week", p.iso_week},
                    {"surface", p.surface},
                    {"shown", p.shown},
                    {"answered", p.answered},
                    {"updated_at", format_iso_time(p.updated_at_ms)}});
  }
  return query_table("prompt_stats_weekly", {"iso_week", "surface", "shown", "answered", "updated_at"},
                     std::move(rows), call.query);
}

Reply Backend::upsert_prompt_stats_weekly(const Call& call, User& user) {
  auto body = parse_body(call);
  // The body may be one object or an array of them; every row is checked before any is stored, so
  // a bad row leaves the table unchanged.
  if (!body || !(body->is_array() || body->is_object())) return bad_json(call);
  const nlohmann::json rows = body->is_array() ? *body : nlohmann::json::array({*body});
  std::vector<PromptStat> incoming;
  for (const auto& row : rows) {
    if (!row.is_object()) return rest_error(400, "PGRST102", "All object keys must match");
    for (const auto& [key, value] : row.items()) {
      // Only the four writable columns are accepted; any other key, updated_at included, is
      // refused.
      if (key != "iso_week" && key != "shown" && key != "answered" && key != "surface") {
        return rest_error(400, "PGRST204",
                          "Could not find the '" + key + "' column of 'prompt_stats_weekly'");
      }
    }
    const auto week = string_member(row, "iso_week");
    if (!week)
      return rest_error(400, "23502", "null value in column \"iso_week\" violates not-null constraint");
    PromptStat p{*week, "desktop", 0, 0, now_ms()};
    for (const char* key : {"shown", "answered"}) {
      // shown and answered, when present, must be unsigned and fit 32 bits: 4294967296 and -1 are
      // both refused.
      if (!optional_member_ok(row, key, nlohmann::json::value_t::number_unsigned) ||
          (row.contains(key) && row[key].is_number_unsigned() &&
           row[key].get<std::uint64_t>() > UINT32_MAX)) {
        return rest_error(400, "22P02",
                          std::string("invalid input syntax for type integer in column ") + key);
      }
    }
    if (!optional_member_ok(row, "surface", nlohmann::json::value_t::string)) {
      return rest_error(400, "22P02", "surface must be text");
    }
    // An absent or null surface means "desktop", and updated_at is always the current time.
    p.surface = string_member(row, "surface").value_or("desktop");
    p.shown = row.contains("shown") && !row["shown"].is_null() ? row["shown"].get<std::uint32_t>() : 0;
    p.answered =
        row.contains("answered") && !row["answered"].is_null() ? row["answered"].get<std::uint32_t>() : 0;
    incoming.push_back(std::move(p));
  }
  // Without Prefer resolution=merge-duplicates, any row whose (iso_week, surface) already exists
  // fails the whole request with 409; this pass runs before the writes, so nothing is half stored.
  const bool merge = call.header("prefer").find("resolution=merge-duplicates") != std::string::npos;
  for (const auto& p : incoming) {
    auto it = std::find_if(user.prompt_stats.begin(), user.prompt_stats.end(), [&](const PromptStat& q) {
      return q.iso_week == p.iso_week && q.surface == p.surface;
    });
    if (it != user.prompt_stats.end() && !merge) {
      return rest_error(409, "23505",
                        "duplicate key value violates unique constraint \"prompt_stats_weekly_pkey\"");
    }
  }
  // Each row inserts or replaces by (iso_week, surface); two rows in one request with the same key
  // leave the later one.
  for (const auto& p : incoming) {
    auto it = std::find_if(user.prompt_stats.begin(), user.prompt_stats.end(), [&](const PromptStat& q) {
      return q.iso_week == p.iso_week && q.surface == p.surface;
    });
    if (it == user.prompt_stats.end()) {
      user.prompt_stats.push_back(p);
    } else {
      *it = p;
    }
  }
  return empty_reply(201);
}

// ---- server functions -------------------------------------------------------

Reply Backend::state(const Call& call, User& user) {
  // The three indexes and captured_at are required; device_id, source_type and app_version default
  // to empty text, context_adjusted to false, and signals is kept as sent.
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  for (const char* key : {"focus_index", "stress_index", "exec_paralysis_index"}) {
    if (!is_index(body, key))
      return function_error(400, std::string(key) + " deve essere un numero tra 0 e 1");
  }
  const auto captured_text = string_member(body, "captured_at");
  const auto captured = captured_text ? parse_iso_time(*captured_text) : std::nullopt;
  if (!captured) {
    return function_error(400, "captured_at deve essere un istante ISO 8601");
  }
  for (const char* key : {"device_id", "source_type", "app_version"}) {
    if (!optional_member_ok(body, key, nlohmann::json::value_t::string)) {
      return function_error(400, std::string(key) + " deve essere un testo");
    }
  }
  if (!optional_member_ok(body, "context_adjusted", nlohmann::json::value_t::boolean) ||
      !optional_member_ok(body, "signals", nlohmann::json::value_t::object)) {
    return function_error(400, "context_adjusted o signals non validi");
  }
  StateSample s;
  s.device_id = string_member(body, "device_id").value_or("");
  s.source_type = string_member(body, "source_type").value_or("");
  s.app_version = string_member(body, "app_version").value_or("");
  s.focus_index = body["focus_index"].get<double>();
  s.stress_index = body["stress_index"].get<double>();
  s.exec_paralysis_index = body["exec_paralysis_index"].get<double>();
  s.captured_at_ms = *captured;
  s.context_adjusted = bool_member(body, "context_adjusted").value_or(false);
  if (body.contains("signals") && body["signals"].is_object()) s.signals = body["signals"];
  user.samples.push_back(std::move(s));
  // Past the cap the first stored sample goes, which is the earliest received, not necessarily the
  // earliest captured_at.
  if (user.samples.size() > kMaxSamplesPerUser) user.samples.erase(user.samples.begin());
  return json_reply(201, {{"ok", true}});
}

Reply Backend::learning_state(const Call&, User& user) {
  const LearningState& l = user.learning;
  // dnd_meetings reflects set_dnd_meetings; the reply reads the stored LearningState as is.
  return json_reply(200, {{"ai_persona", l.ai_persona},
                          {"should_ask_end_of_day", l.should_ask_end_of_day},
                          {"should_ask_on_intervention", l.should_ask_on_intervention},
                          {"should_ask_missed_help", l.should_ask_missed_help},
                          {"dnd_meetings", l.dnd_meetings}});
}

Reply Backend::intervention_quality(const Call& call, User& user) {
  // Default 30 days when the parameter is absent. Text not read in full, such as "7x", or throwing
  // stoll, maps to 0, so the range check rejects it.
  std::int64_t days = 30;
  if (const std::string* text = call.param("days")) {
    try {
      std::size_t used = 0;
      days = std::stoll(*text, &used);
      if (used != text->size()) days = 0;
    } catch (const std::exception&) {
      days = 0;
    }
    if (days < 1 || days > kMaxQualityDays)
      return function_error(400, "days deve essere un intero da 1 a 365");
  }
  // The namespace qualifier calls the free function rather than this member of the same name.
  return json_reply(200, standin::intervention_quality(user, days, now_ms()));
}

Reply Backend::day_report(const Call& call, User& user) {
  const std::string* date = call.param("date");
  // date is required and must parse as a day.
  const auto day = date ? parse_day(*date) : std::nullopt;
  if (!day) return function_error(400, "date deve avere la forma AAAA-MM-GG");
  return json_reply(200, standin::day_report(user.samples, *day));
}

Reply Backend::day_review(const Call& call, User& user) {
  const std::string* date = call.param("date");
  const auto day = date ? parse_day(*date) : std::nullopt;
  if (!day) return function_error(400, "date deve avere la forma AAAA-MM-GG");
  // Offset in minutes, default 0; "-120" is accepted, while text not read in full maps to 841,
  // just past the range, so it is rejected.
  std::int64_t offset = 0;
  if (const std::string* text = call.param("tz_offset")) {
    try {
      std::size_t used = 0;
      offset = std::stoll(*text, &used);
      if (used != text->size()) offset = kMaxTzOffsetMin + 1;
    } catch (const std::exception&) {
      offset = kMaxTzOffsetMin + 1;
    }
    if (offset < -kMaxTzOffsetMin || offset > kMaxTzOffsetMin) {
      return function_error(400, "tz_offset deve essere un intero di minuti");
    }
  }
  return json_reply(200, standin::day_review(user, *day, offset));
}

Reply Backend::day_review_answer(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // Only episode_id is required; the answer is stored whole with received_at added and is not
  // matched against any episode.
  if (!string_member(body, "episode_id")) return function_error(400, "episode_id mancante");
  if (!optional_member_ok(body, "option_id", nlohmann::json::value_t::string) ||
      !optional_member_ok(body, "free_text", nlohmann::json::value_t::string)) {
    return function_error(400, "option_id e free_text devono essere testi");
  }
  body["received_at"] = format_iso_time(now_ms());
  user.day_review_answers.push_back(body);
  return json_reply(201, {{"ok", true}});
}

Reply Backend::feedback(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto kind = string_member(body, "kind");
  // captured_at is checked before kind, so a body missing both reports captured_at.
  if (!string_member(body, "captured_at")) return function_error(400, "captured_at mancante");
  if (kind != "end_of_day" && kind != "momentary" && kind != "missed_help") {
    return function_error(400, "kind deve essere end_of_day, momentary o missed_help");
  }
  using T = nlohmann::json::value_t;
  // perceived_load must be an unsigned integer up to 255; label_weight may be any number.
  const bool types_ok = optional_member_ok(body, "perceived_load", T::number_unsigned) &&
                        optional_member_ok(body, "intervention_id", T::string) &&
                        optional_member_ok(body, "agreed", T::boolean) &&
                        optional_member_ok(body, "note", T::string) &&
                        optional_member_ok(body, "label_weight", T::number_float) &&
                        optional_member_ok(body, "variant", T::string) &&
                        optional_member_ok(body, "self_initiated", T::boolean);
  if (!types_ok || (body.contains("perceived_load") && body["perceived_load"].is_number_unsigned() &&
                    body["perceived_load"].get<std::uint64_t>() > 255)) {
    return function_error(400, "campi del feedback non validi");
  }
  const std::string id = uuid_v4();
  body["id"] = id;
  body["received_at"] = format_iso_time(now_ms());
  user.feedback.push_back(body);
  // An answer about a delivered intervention marks it answered.
  if (const auto intervention_id = string_member(body, "intervention_id")) {
    for (auto& i : user.interventions) {
      if (i.id != *intervention_id) continue;
      if (body.contains("agreed") && body["agreed"].is_boolean()) {
        i.feedback = body["agreed"].get<bool>() ? "helpful" : "not_helpful";
      }
      if (!i.responded_at_ms) i.responded_at_ms = now_ms();
    }
  }
  return json_reply(201, {{"ok", true}, {"id", id}});
}

Reply Backend::intervention_action(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // An absent action is nullopt and fails the check below; intervention_id is checked first.
  const auto action = string_member(body, "action");
  const auto id = string_member(body, "intervention_id");
  if (!id) return function_error(400, "intervention_id mancante");
  if (action != "done" && action != "not_now" && action != "help") {
    return function_error(400, "action deve essere done, not_now o help");
  }
  for (auto& i : user.interventions) {
    if (i.id != *id) continue;
    // feedback is overwritten by each action, while responded_at keeps the first response time.
    i.feedback = *action;
    if (!i.responded_at_ms) i.responded_at_ms = now_ms();
    return json_reply(200, {{"ok", true}});
  }
  return function_error(404, "intervento non trovato");
}

Reply Backend::calendar_status(const Call&, User& user) {
  // The sign-in pages themselves are the providers'; the stand-in only
  // hands out their addresses.
  const std::string state = "&state=" + user.id;
  nlohmann::json feeds = nlohmann::json::array();
  for (const auto& f : user.feeds) feeds.push_back({{"id", f.id}, {"label", f.label}});
  return json_reply(200,
                    {{"google", user.google},
                     {"google_oauth_url",
                      "https://accounts.google.com/o/oauth2/v2/auth?client_id=pemo-standin&response_type=code"
                      "&scope=https%3A%2F%2Fwww.googleapis.com%2Fauth%2Fcalendar.readonly" +
                          state},
                     {"microsoft", user.microsoft},
                     {"ms_oauth_url",
                      "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=pemo-standin"
                      "&response_type=code&scope=Calendars.Read" +
                          state},
                     {"feeds", std::move(feeds)}});
}

Reply Backend::calendar_add(const Call& call, User& user) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto url = string_member(body, "feed_url");
  // Only http, https and webcal addresses without whitespace are taken; the label is the host.
  const bool looks_like_url =
      url && (url->starts_with("https://") || url->starts_with("http://") || url->starts_with("webcal://")) &&
      url->find_first_of(" \t\r\n") == std::string::npos && feed_label(*url) != "";
  if (!looks_like_url) return function_error(400, "URL del calendario non valido");
  // Each feed gets a new id, so the same address can be added twice; its status row is "ics:" plus
  // that id, starting at "ok".
  CalendarFeed feed{uuid_v4(), feed_label(*url), *url};
  user.feeds.push_back(feed);
  set_source(user, "ics:" + feed.id, "ok", now_ms());
  return json_reply(201, {{"id", feed.id}, {"label", feed.label}});
}

Reply Backend::calendar_delete(const Call& call, User& user) {
  // An empty body is checked first so it gets this message rather than the generic JSON error.
  if (call.body.empty()) return function_error(400, "serve provider o id");
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  // When provider is present it wins and id is ignored; each provider clears its flag and its
  // status row.
  if (const auto provider = string_member(body, "provider")) {
    if (*provider == "google") {
      user.google = false;
      drop_source(user, "google-oauth");
    } else if (*provider == "microsoft") {
      user.microsoft = false;
      drop_source(user, "ms-graph");
    } else {
      return function_error(400, "provider non valido");
    }
    return json_reply(200, {{"ok", true}});
  }
  const auto id = string_member(body, "id");
  if (!id) return function_error(400, "serve provider o id");
  const auto before = user.feeds.size();
  std::erase_if(user.feeds, [&](const CalendarFeed& f) { return f.id == *id; });
  // An unknown id gives 404 and leaves the status rows alone.
  if (user.feeds.size() == before) return function_error(404, "calendario non trovato");
  drop_source(user, "ics:" + *id);
  return json_reply(200, {{"ok", true}});
}

Reply Backend::erase_my_data(const Call&, User& user) {
  // The id is copied because erase_if destroys the user that user refers to; after it, user must
  // not be touched. Sessions and any pending code are dropped first, and handle then saves the
  // result.
  const std::string id = user.id;
  drop_sessions(user, std::nullopt);
  otp_codes_.erase(user.email);
  std::erase_if(data_.users, [&](const User& u) { return u.id == id; });
  return json_reply(200, {{"deleted", true}});
}

// ---- test controls ----------------------------------------------------------

Reply Backend::handle_admin(const Call& call) {
  // Same lock as handle. A GET is never saved, and an unknown request returns before the save.
  std::lock_guard lock(mu_);
  const std::string& p = call.path;
  const std::string& m = call.method;
  Reply reply;
  if (m == "POST" && p == "/admin/users") {
    reply = admin_add_user(call);
  } else if (m == "POST" && p == "/admin/interventions") {
    reply = admin_add_interventions(call);
  } else if (m == "POST" && p == "/admin/expire-tokens") {
    reply = admin_expire_tokens(call);
  } else if (m == "GET" && p == "/admin/otp") {
    reply = admin_otp(call);
  } else if (m == "POST" && p == "/admin/calendar") {
    reply = admin_calendar(call);
  } else if (m == "PUT" && p == "/admin/update-manifest") {
    reply = admin_put_manifest(call);
  } else if (m == "DELETE" && p == "/admin/update-manifest") {
    reply = admin_delete_object(kManifestObject);
  } else if (p.starts_with("/admin/objects/") && p.size() > 15 && (m == "PUT" || m == "DELETE")) {
    const std::string name = p.substr(15);
    reply = m == "PUT" ? admin_put_object(call, name) : admin_delete_object(name);
  } else {
    return json_reply(404, {{"error", "richiesta di amministrazione sconosciuta: " + m + " " + p}});
  }
  if (m != "GET" && reply.status < 400) save();
  return reply;
}

Reply Backend::admin_add_user(const Call& call) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  const auto email = string_member(body, "email");
  // password is optional; without it the user can sign in only by one-time code.
  if (!email || !valid_email(*email)) return function_error(400, "email non valida");
  if (!optional_member_ok(body, "password", nlohmann::json::value_t::string)) {
    return function_error(400, "password deve essere un testo");
  }
  // An existing address, compared case-insensitively, gives 409.
  if (find_user_by_email(*email)) return function_error(409, "utente già presente");
  const User& u = add_user(*email, string_member(body, "password"));
  return json_reply(201, {{"id", u.id}, {"email", u.email}});
}

Reply Backend::admin_add_interventions(const Call& call) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  User* user = find_user_by_email(string_member(body, "email").value_or(""));
  if (!user) return function_error(404, "utente non trovato");
  // Without rows the body itself is the single row, so its email key is ignored as a row field.
  const nlohmann::json rows = body.contains("rows") ? body["rows"] : nlohmann::json::array({body});
  if (!rows.is_array()) return function_error(400, "rows deve essere una lista");
  std::vector<Intervention> added;
  // All rows are checked, ids included, before any is added, so one bad row leaves the user
  // unchanged.
  for (const auto& row : rows) {
    if (!row.is_object() || !string_member(row, "message_text") ||
        !optional_member_ok(row, "id", nlohmann::json::value_t::string) ||
        !optional_member_ok(row, "feedback", nlohmann::json::value_t::string) ||
        !optional_member_ok(row, "created_at", nlohmann::json::value_t::string)) {
      return function_error(
          400, "ogni riga vuole message_text e, se presenti, id, feedback e created_at testuali");
    }
    Intervention i;
    i.id = string_member(row, "id").value_or(uuid_v4());
    i.message_text = *string_member(row, "message_text");
    i.feedback = string_member(row, "feedback");
    if (const auto at = string_member(row, "created_at")) {
      const auto ms = parse_iso_time(*at);
      if (!ms) return function_error(400, "created_at non valido: " + *at);
      i.created_at_ms = *ms;
    } else {
      // Rows added together get distinct times, so "newest first" is defined.
      i.created_at_ms = std::max(now_ms(), last_intervention_ms_ + 1);
      last_intervention_ms_ = i.created_at_ms;
    }
    // An id clashes with the user's stored interventions or with an earlier row of this request.
    const bool taken =
        std::any_of(user->interventions.begin(), user->interventions.end(),
                    [&](const Intervention& x) { return x.id == i.id; }) ||
        std::any_of(added.begin(), added.end(), [&](const Intervention& x) { return x.id == i.id; });
    if (taken) return function_error(409, "id già presente: " + i.id);
    added.push_back(std::move(i));
  }
  nlohmann::json out = nlohmann::json::array();
  for (auto& i : added) {
    out.push_back(intervention_json(i));
    user->interventions.push_back(std::move(i));
  }
  return json_reply(201, out);
}

Reply Backend::admin_expire_tokens(const Call& call) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  User* user = find_user_by_email(string_member(body, "email").value_or(""));
  if (!user) return function_error(404, "utente non trovato");
  // Every token issued so far now fails authenticate; refresh tokens stay valid, and a refresh
  // issues a serial at or above the new bound.
  user->tokens_valid_from = data_.next_serial;
  return json_reply(200, {{"email", user->email}, {"expired", true}});
}

Reply Backend::admin_otp(const Call& call) {
  const std::string* email = call.param("email");
  // The lookup is lowercased and the code stays usable: reading it does not consume it.
  const auto it = email ? otp_codes_.find(ascii_lower(*email)) : otp_codes_.end();
  if (it == otp_codes_.end()) return function_error(404, "nessun codice per questa email");
  return json_reply(200, {{"email", it->first}, {"code", it->second.code}});
}

Reply Backend::admin_calendar(const Call& call) {
  nlohmann::json body;
  if (auto e = object_body(call, body)) return *e;
  User* user = find_user_by_email(string_member(body, "email").value_or(""));
  if (!user) return function_error(404, "utente non trovato");
  // Every type and every source is checked before any change, so a bad request leaves the user
  // unchanged.
  if (!optional_member_ok(body, "google", nlohmann::json::value_t::boolean) ||
      !optional_member_ok(body, "microsoft", nlohmann::json::value_t::boolean) ||
      !optional_member_ok(body, "sources", nlohmann::json::value_t::array)) {
    return function_error(400, "google e microsoft vogliono true o false, sources una lista");
  }
  std::vector<SourceStatus> sources;
  const nlohmann::json listed = body.contains("sources") ? body["sources"] : nlohmann::json(nullptr);
  for (const auto& s : listed.is_array() ? listed : nlohmann::json::array()) {
    const auto source = string_member(s, "source");
    const auto status = string_member(s, "status");
    if (!source || !status) return function_error(400, "ogni sorgente vuole source e status");
    std::int64_t since = now_ms();
    if (const auto text = string_member(s, "status_since")) {
      const auto ms = parse_iso_time(*text);
      if (!ms) return function_error(400, "status_since non valido: " + *text);
      since = *ms;
    }
    sources.push_back({*source, *status, since});
  }
  // A present google or microsoft flag sets its status row to "ok" now when true, and removes it
  // when false.
  for (const auto& [key, flag, source] : {std::tuple{"google", &user->google, "google-oauth"},
                                          std::tuple{"microsoft", &user->microsoft, "ms-graph"}}) {
    if (!body.contains(key) || body[key].is_null()) continue;
    *flag = body[key].get<bool>();
    if (*flag) {
      set_source(*user, source, "ok", now_ms());
    } else {
      drop_source(*user, source);
    }
  }
  // set_source keeps an earlier since time when the status is unchanged, so the inner loop forces
  // the listed time: a row "ok" since T0 listed as "ok" since T1 ends at T1.
  for (const auto& s : sources) {
    set_source(*user, s.source, s.status, s.since_ms);
    for (auto& row : user->sources) {
      if (row.source == s.source) row.since_ms = s.since_ms;
    }
  }
  // The reply is the same body calendar_status gives the user.
  return calendar_status(call, *user);
}

Reply Backend::admin_put_manifest(const Call& call) {
  const auto body = parse_body(call);
  // The body must be a JSON object but is stored as the raw text received, served later as
  // application/json under the storage prefix.
  if (!body || !body->is_object()) return function_error(400, "il manifesto deve essere un oggetto JSON");
  data_.objects[kManifestObject] = {"application/json", call.body};
  return empty_reply(204);
}

Reply Backend::admin_put_object(const Call& call, const std::string& name) {
  std::string type = call.header("content-type");
  // A missing content-type means application/octet-stream; an existing object of the same name is
  // replaced.
  data_.objects[name] = {type.empty() ? "application/octet-stream" : type, call.body};
  return empty_reply(204);
}

Reply Backend::admin_delete_object(const std::string& name) {
  // Deleting a name that does not exist still answers 204.
  data_.objects.erase(name);
  return empty_reply(204);
}

}  // namespace pemo::standin
