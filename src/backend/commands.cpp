/*
 * Turns command names from the page into backend HTTP requests and reports each outcome through a
 * completion callback. A command checks its arguments and returns at the first error. Otherwise it
 * takes the copied configuration and the session token through take_context, and starts the
 * request through call; the client's callback goes through deps.later, where judge turns the
 * response into a JSON reply or an error text. Commands are looked up by name in kCommands.
 * start_backend_command runs one without waiting, and run_backend_command blocks until its
 * callback fires. clear_session and erase_my_data also change the local session, config and upload
 * state around their requests.
 */
#include "backend/commands.hpp"

#include <algorithm>
#include <cstdint>
#include <future>
#include <iterator>

#include "backend/prompt_stats.hpp"
#include "state/command_args.hpp"
#include "state/convention.hpp"

namespace pemo {

using nlohmann::json;
using Reply = Result<json>;
using Done = BackendDone;

namespace {

// Fixed error texts handed to the page as they stand.
constexpr std::string_view kInvalidLinkCode = "codice non valido nella risposta";
constexpr std::string_view kInvalidProvider = "provider non valido";
constexpr std::string_view kEraseNotConfirmed = "Cancellazione non completata. Riprova.";

// Only the error text of an already failed result is carried over into the reply.
template <typename T>
Reply fail(const Result<T>& r) {
  return Reply::error(r.error());
}
Reply fail(std::string_view text) { return Reply::error(std::string(text)); }

HttpHeader json_content_type() { return {"Content-Type", "application/json"}; }

// Writes a declared record: members in the order they are added, absent
// optional members left out.
class RecordWriter {
 public:
  // out_ starts as "{", so a size of 1 means no member has been written yet and no comma goes
  // first. For example, member("a", "1") then member("b", "2") gives {"a":1,"b":2 before finish.
  // The key is escaped through compact_json, while json_value must already be JSON text and is
  // appended as it is.
  RecordWriter& member(std::string_view key, const std::string& json_value) {
    out_ += out_.size() == 1 ? "" : ",";
    out_ += compact_json(json(key));
    out_ += ':';
    out_ += json_value;
    return *this;
  }
  // An empty optional writes nothing at all, not null; a present value is serialised through
  // nlohmann::json.
  template <typename T>
  RecordWriter& optional(std::string_view key, const std::optional<T>& value) {
    if (value) member(key, compact_json(json(*value)));
    return *this;
  }
  // Returns a closed copy and leaves out_ open, so calling it twice gives the same text.
  std::string finish() const { return out_ + "}"; }

 private:
  std::string out_ = "{";
};

// Steps 2 and 3 of every command: the configuration copied under its lock,
// then the session's token, without which nothing is sent.
Result<BackendContext> take_context(const BackendDeps& deps) {
  // The copy keeps the URL and key fixed for this request even if the configuration is replaced
  // meanwhile. Without a token the error is kNoSessionText and no request is built.
  const AppConfig config = deps.copy_config();
  auto token = deps.access_token();
  if (!token) return Result<BackendContext>::error(std::string(kNoSessionText));
  return BackendContext{std::move(*token), config.supabase_url, config.supabase_anon_key};
}

// Json parses the reply body; Null drops the body and answers a success with JSON null.
enum class Kind { Json, Null };

// The outcome of a request as the page sees it: the client's failure text,
// the status label for a status outside 2xx, else the reply of its kind.
Reply judge(const Result<HttpResponse>& response, std::string_view label, Kind kind) {
  // The client's failure is checked before the status, and the status before the body, so a
  // non-2xx reply never has its body parsed. A 404, for example, gives status_failure_text(label,
  // 404).
  if (!response) return fail(response);
  if (!is_success_status(response->status)) return fail(status_failure_text(label, response->status));
  if (kind == Kind::Null) return json(nullptr);
  return parse_json_body(*response);
}

// Starts the request and returns; `done` runs through deps.later once the
// outcome is known, so the network's thread only hands it over.
void call(const BackendContext& ctx, const BackendDeps& deps, const Endpoint& endpoint, Kind kind,
          Done done) {
  // The completion lambda captures the label and done by value, so it does not depend on the
  // endpoint reference. On the network's side it only hands the response to deps.later, and judge
  // runs inside the later callback.
  const auto client = deps.http.create();
  client->start(build_backend_request(ctx, endpoint), kind == Kind::Null ? HttpBody::Drop : HttpBody::Read,
                [later = deps.later, label = endpoint.label, kind,
                 done = std::move(done)](Result<HttpResponse> response) mutable {
                  later([response = std::move(response), label = std::move(label), kind,
                         done = std::move(done)]() mutable { done(judge(response, label, kind)); });
                });
}

// Without a session, done is called at once with the error and no client is created.
void call(const BackendDeps& deps, const Endpoint& endpoint, Kind kind, Done done) {
  auto ctx = take_context(deps);
  if (!ctx) return done(fail(ctx));
  call(*ctx, deps, endpoint, kind, std::move(done));
}

// The fields are, in order: method, path, extra headers, JSON body and label. A GET carries no
// body.
Endpoint get(std::string path, std::string label) {
  return Endpoint{HttpMethod::Get, std::move(path), {}, std::nullopt, std::move(label)};
}

Endpoint post(std::string path, const json& body, std::string label) {
  return Endpoint{HttpMethod::Post, std::move(path), {}, compact_json(body), std::move(label)};
}

// The three queries that post to a remote procedure name their content type
// as an extra header.
Endpoint rpc_query(std::string name, const json& body) {
  // For example, rpc_query("get_own_wellbeing", b) posts b to /rest/v1/rpc/get_own_wellbeing with
  // the label "POST /rpc/get_own_wellbeing".
  Endpoint e = post("/rest/v1/rpc/" + name, body, "POST /rpc/" + name);
  e.extra_headers.push_back(json_content_type());
  return e;
}

// ---- wellbeing and learning queries ----------------------------------------

void get_wellbeing(const json& a, const BackendDeps& deps, Done done) {
  // trendCount may be absent, and then 200 is sent; a value present but unreadable as a u32 fails
  // the command.
  auto count = args::optional<std::uint32_t>(a, "get_wellbeing", "trendCount", args::read_u32);
  if (!count) return done(fail(count));
  call(deps, rpc_query("get_own_wellbeing", json{{"p_trend_count", count->value_or(200)}}), Kind::Json,
       std::move(done));
}

void get_daily_wellbeing(const json& a, const BackendDeps& deps, Done done) {
  // Both dates are required text and are passed on unchecked.
  auto from = args::text(a, "get_daily_wellbeing", "from");
  if (!from) return done(fail(from));
  auto to = args::text(a, "get_daily_wellbeing", "to");
  if (!to) return done(fail(to));
  call(deps, rpc_query("get_own_daily_wellbeing", json{{"p_from", *from}, {"p_to", *to}}), Kind::Json,
       std::move(done));
}

// These queries ignore their arguments. The intervention-quality query always asks for 30 days.
void get_device_states(const json&, const BackendDeps& deps, Done done) {
  call(deps, rpc_query("get_own_device_states", json::object()), Kind::Json, std::move(done));
}

void get_learning_state(const json&, const BackendDeps& deps, Done done) {
  call(deps, get("/functions/v1/learning-state", "GET /learning-state"), Kind::Json, std::move(done));
}

void get_intervention_quality(const json&, const BackendDeps& deps, Done done) {
  call(deps, get("/functions/v1/intervention-quality?days=30", "GET /intervention-quality"), Kind::Json,
       std::move(done));
}

// ---- intervention actions, meeting do-not-disturb, channel link code -------

void intervention_action(const json& a, const BackendDeps& deps, Done done) {
  // Kind::Null: any 2xx status is success and the body is ignored.
  auto action = args::text(a, "intervention_action", "action");
  if (!action) return done(fail(action));
  auto id = args::text(a, "intervention_action", "interventionId");
  if (!id) return done(fail(id));
  const json body{{"action", *action}, {"intervention_id", *id}};
  call(deps, post("/functions/v1/intervention-action", body, "POST /intervention-action"), Kind::Null,
       std::move(done));
}

void set_dnd_meetings(const json& a, const BackendDeps& deps, Done done) {
  auto on = args::boolean(a, "set_dnd_meetings", "on");
  if (!on) return done(fail(on));
  call(deps, post("/rest/v1/rpc/set_dnd_meetings", json{{"p_on", *on}}, "POST set_dnd_meetings"), Kind::Null,
       std::move(done));
}

void create_channel_link_code(const json&, const BackendDeps& deps, Done done) {
  // The provider is always "teams". A successful reply that is not a JSON string becomes
  // kInvalidLinkCode, and a failed reply passes through unchanged.
  const json body{{"p_provider", "teams"}};
  call(deps, post("/rest/v1/rpc/create_channel_link_code", body, "POST create_channel_link_code"), Kind::Json,
       [done = std::move(done)](Reply reply) {
         if (reply && !reply->is_string()) return done(fail(kInvalidLinkCode));
         done(std::move(reply));
       });
}

// ---- feedback and prompt statistics ----------------------------------------

void submit_feedback(const json& a, const BackendDeps& deps, Done done) {
  constexpr std::string_view cmd = "submit_feedback";
  // The arguments are read in turn and the first failure is returned; the ones after it are not
  // read.
  auto captured_at = args::text(a, cmd, "capturedAt");
  if (!captured_at) return done(fail(captured_at));
  auto kind = args::text(a, cmd, "kind");
  if (!kind) return done(fail(kind));
  auto load = args::optional<std::uint8_t>(a, cmd, "perceivedLoad", args::read_u8);
  if (!load) return done(fail(load));
  auto intervention_id = args::optional_text(a, cmd, "interventionId");
  if (!intervention_id) return done(fail(intervention_id));
  auto agreed = args::optional<bool>(a, cmd, "agreed", args::read_bool);
  if (!agreed) return done(fail(agreed));
  auto note = args::optional_text(a, cmd, "note");
  if (!note) return done(fail(note));
  auto weight = args::optional<double>(a, cmd, "labelWeight", args::read_f64);
  if (!weight) return done(fail(weight));
  auto variant = args::optional_text(a, cmd, "variant");
  if (!variant) return done(fail(variant));
  auto self_initiated = args::optional<bool>(a, cmd, "selfInitiated", args::read_bool);
  if (!self_initiated) return done(fail(self_initiated));

  // FeedbackBody, in its declared member order.
  RecordWriter body;
  // captured_at and kind are always written; each optional member is left out when absent.
  body.member("captured_at", compact_json(json(*captured_at)))
      .member("kind", compact_json(json(*kind)))
      .optional("perceived_load", *load)
      .optional("intervention_id", *intervention_id)
      .optional("agreed", *agreed);
  body.optional("note", *note);
  // The weight is written through json_float_text, not nlohmann's default number form, and it
  // still keeps its place between note and variant.
  if (*weight) body.member("label_weight", json_float_text(**weight));
  body.optional("variant", *variant).optional("self_initiated", *self_initiated);

  Endpoint e{HttpMethod::Post, "/functions/v1/feedback", {}, body.finish(), "POST /feedback"};
  call(deps, e, Kind::Json, std::move(done));
}

void sync_prompt_stats(const json& a, const BackendDeps& deps, Done done) {
  // rows is required, and read_prompt_stat_rows decides which row arrays are accepted.
  auto rows =
      args::required<std::vector<PromptStatRow>>(a, "sync_prompt_stats", "rows", read_prompt_stat_rows);
  if (!rows) return done(fail(rows));
  // PostgREST's merge-duplicates preference makes rows that clash on the table's key update the
  // stored row instead of failing the insert.
  Endpoint e{HttpMethod::Post,
             "/rest/v1/prompt_stats_weekly",
             {{"Prefer", "resolution=merge-duplicates"}},
             build_prompt_stats_rows(*rows),
             "POST prompt_stats_weekly"};
  call(deps, e, Kind::Null, std::move(done));
}

// ---- day report and day review ---------------------------------------------

// Query values go into the URL exactly as the page gives them.
void get_day_report(const json& a, const BackendDeps& deps, Done done) {
  auto date = args::text(a, "get_day_report", "date");
  if (!date) return done(fail(date));
  call(deps, get("/functions/v1/day-report?date=" + *date, "GET /day-report"), Kind::Json, std::move(done));
}

void get_day_review(const json& a, const BackendDeps& deps, Done done) {
  auto date = args::text(a, "get_day_review", "date");
  if (!date) return done(fail(date));
  auto offset = args::required<std::int32_t>(a, "get_day_review", "tzOffset", args::read_i32);
  if (!offset) return done(fail(offset));
  // tzOffset is written in decimal. For example, date D with an offset of -60 gives
  // /functions/v1/day-review?date=D&tz_offset=-60.
  const std::string path = "/functions/v1/day-review?date=" + *date + "&tz_offset=" + std::to_string(*offset);
  call(deps, get(path, "GET /day-review"), Kind::Json, std::move(done));
}

void submit_day_review_answer(const json& a, const BackendDeps& deps, Done done) {
  constexpr std::string_view cmd = "submit_day_review_answer";
  // episodeId is required; optionId and freeText may each be absent and are then left out.
  auto episode = args::text(a, cmd, "episodeId");
  if (!episode) return done(fail(episode));
  auto option = args::optional_text(a, cmd, "optionId");
  if (!option) return done(fail(option));
  auto free_text = args::optional_text(a, cmd, "freeText");
  if (!free_text) return done(fail(free_text));

  // DayReviewAnswerBody, in its declared member order.
  RecordWriter body;
  body.member("episode_id", compact_json(json(*episode)))
      .optional("option_id", *option)
      .optional("free_text", *free_text);
  Endpoint e{
      HttpMethod::Post, "/functions/v1/day-review-answer", {}, body.finish(), "POST /day-review-answer"};
  call(deps, e, Kind::Json, std::move(done));
}

// ---- calendar ---------------------------------------------------------------

constexpr std::string_view kCalendarFeed = "/functions/v1/calendar-feed";

// DELETE of a feed (by id) or of a provider's connection; the provider wins
// when both are given, and neither means no body at all.
void delete_calendar_feed(const BackendContext& ctx, const BackendDeps& deps,
                          const std::optional<std::string>& id, const std::optional<std::string>& provider,
                          Done done) {
  // It starts with no body and gets one only from the provider or the id.
  Endpoint e{HttpMethod::Delete, std::string(kCalendarFeed), {}, std::nullopt, "DELETE /calendar-feed"};
  if (provider) {
    e.json_body = compact_json(json{{"provider", *provider}});
  } else if (id) {
    e.json_body = compact_json(json{{"id", *id}});
  }
  // The context given by the caller is used as it is, because the callers take it only after their
  // arguments have passed.
  call(ctx, deps, e, Kind::Json, std::move(done));
}

void get_calendar_status(const json&, const BackendDeps& deps, Done done) {
  call(deps, get(std::string(kCalendarFeed), "GET /calendar-feed"), Kind::Json, std::move(done));
}

void save_calendar_feed(const json& a, const BackendDeps& deps, Done done) {
  auto url = args::text(a, "save_calendar_feed", "feedUrl");
  if (!url) return done(fail(url));
  call(deps, post(std::string(kCalendarFeed), json{{"feed_url", *url}}, "POST /calendar-feed"), Kind::Json,
       std::move(done));
}

void remove_calendar_feed(const json& a, const BackendDeps& deps, Done done) {
  // An absent feedId sends a DELETE with no body.
  auto id = args::optional_text(a, "remove_calendar_feed", "feedId");
  if (!id) return done(fail(id));
  auto ctx = take_context(deps);
  if (!ctx) return done(fail(ctx));
  delete_calendar_feed(*ctx, deps, *id, std::nullopt, std::move(done));
}

void disconnect_calendar_provider(const json& a, const BackendDeps& deps, Done done) {
  auto provider = args::text(a, "disconnect_calendar_provider", "provider");
  if (!provider) return done(fail(provider));
  // Only these two provider names are accepted, and any other text fails before the session is
  // looked up.
  if (*provider != "microsoft" && *provider != "google") return done(fail(kInvalidProvider));
  auto ctx = take_context(deps);
  if (!ctx) return done(fail(ctx));
  delete_calendar_feed(*ctx, deps, std::nullopt, *provider, std::move(done));
}

void get_calendar_source_status(const json&, const BackendDeps& deps, Done done) {
  // The PostgREST filter status=neq.ok asks only for sources whose status is not ok.
  call(deps,
       get("/rest/v1/calendar_source_status?select=source,status,status_since&status=neq.ok",
           "GET calendar_source_status"),
       Kind::Json, std::move(done));
}

// ---- logout and data erasure -------------------------------------------------

Endpoint bodiless_post(std::string path, std::string label) {
  return Endpoint{HttpMethod::Post, std::move(path), {}, std::nullopt, std::move(label)};
}

// Success gives JSON null, and a failure gives its text.
Reply reply_of(const Status& s) { return s ? Reply(json(nullptr)) : fail(s); }

void clear_session(const json&, const BackendDeps& deps, Done done) {
  const AppConfig config = deps.copy_config();
  // The backend's answer changes nothing: the session ends here anyway.
  auto finish = [&deps, done = std::move(done)](const Reply&) {
    deps.clear_cached_session();
    deps.clear_persist_error();
    done(reply_of(deps.delete_stored_session()));
  };
  auto token = deps.access_token();
  // Without a token no logout request is sent and the local clean-up runs at once.
  if (!token) return finish(json(nullptr));
  const BackendContext ctx{std::move(*token), config.supabase_url, config.supabase_anon_key};
  call(ctx, deps, bodiless_post("/auth/v1/logout", "POST /logout"), Kind::Null, std::move(finish));
}

void erase_my_data(const json&, const BackendDeps& deps, Done done) {
  // Without a session the error is returned before uploads are held.
  auto ctx = take_context(deps);
  if (!ctx) return done(fail(ctx));
  // No sample may reach the backend while it erases, nor any of them after.
  deps.hold_uploads([&deps, ctx = std::move(*ctx), done = std::move(done)] {
    // The label is what status_failure_text reports for a non-2xx status.
    call(ctx, deps, bodiless_post("/functions/v1/erase-my-data", "POST /erase-my-data failed"), Kind::Json,
         [&deps, done](Reply reply) {
           if (!reply) {
             deps.release_uploads();
             return done(std::move(reply));
           }
           // Only the JSON value true confirms; "true", 1 or null do not.
           const bool confirmed = reply->is_object() && reply->contains("deleted") &&
                                  reply->at("deleted").is_boolean() && reply->at("deleted").get<bool>();
           if (!confirmed) {
             deps.release_uploads();
             return done(fail(kEraseNotConfirmed));
           }
           // Whatever fails below, the waiting samples are erased data now.
           const Status samples_erased = deps.erase_waiting_samples();

           // Consent is withdrawn and the age band cleared. The file is written before the
           // in-memory copy is replaced, so a failed write leaves both the copy and the session as
           // they were and returns that error.
           AppConfig config = deps.copy_config();
           config.consent_given = false;
           config.age_band.reset();
           if (auto written = deps.write_config(config); !written) return done(fail(written));
           deps.replace_config(std::move(config));
           // Its status is kept until the cached session and persist error are cleared too.
           const Status deleted_session = deps.delete_stored_session();
           // The erased account's tokens are worthless: forget them too, so
           // that no session is reported and the monitor stops sending with
           // them.
           deps.clear_cached_session();
           deps.clear_persist_error();
           // Errors are reported in this order: config write, then sample erasure, then session
           // deletion; with none of them the reply is JSON null.
           if (!samples_erased) return done(fail(samples_erased));
           done(reply_of(deleted_session));
         });
  });
}

using Command = void (*)(const json& args, const BackendDeps& deps, Done done);

struct Entry {
  std::string_view name;
  Command run;
};

// The lookup is linear and the first entry with a matching name wins.
constexpr Entry kCommands[] = {
    {"intervention_action", intervention_action},
    {"get_wellbeing", get_wellbeing},
    {"get_daily_wellbeing", get_daily_wellbeing},
    {"get_device_states", get_device_states},
    {"get_learning_state", get_learning_state},
    {"get_intervention_quality", get_intervention_quality},
    {"set_dnd_meetings", set_dnd_meetings},
    {"create_channel_link_code", create_channel_link_code},
    {"submit_feedback", submit_feedback},
    {"sync_prompt_stats", sync_prompt_stats},
    {"get_day_report", get_day_report},
    {"get_day_review", get_day_review},
    {"submit_day_review_answer", submit_day_review_answer},
    {"get_calendar_status", get_calendar_status},
    {"save_calendar_feed", save_calendar_feed},
    {"remove_calendar_feed", remove_calendar_feed},
    {"disconnect_calendar_provider", disconnect_calendar_provider},
    {"get_calendar_source_status", get_calendar_source_status},
    {"clear_session", clear_session},
    {"erase_my_data", erase_my_data},
};

// Returns a pointer into the static table, or nullptr for an unknown name.
const Entry* find_command(std::string_view name) {
  const auto* it = std::find_if(std::begin(kCommands), std::end(kCommands),
                                [name](const Entry& e) { return e.name == name; });
  return it == std::end(kCommands) ? nullptr : it;
}

}  // namespace

bool is_backend_command(std::string_view name) { return find_command(name) != nullptr; }

void start_backend_command(std::string_view name, const json& args, const BackendDeps& deps,
                           BackendDone done) {
  const Entry* entry = find_command(name);
  // An unknown name calls done at once with "Command <name> not found".
  if (entry == nullptr) return done(Reply::error("Command " + std::string(name) + " not found"));
  entry->run(args, deps, std::move(done));
}

// Blocks the calling thread until done has fired; the promise is captured by reference and lives
// on this frame until then.
Reply run_backend_command(std::string_view name, const json& args, const BackendDeps& deps) {
  std::promise<Reply> promise;
  auto future = promise.get_future();
  start_backend_command(name, args, deps, [&promise](Reply reply) { promise.set_value(std::move(reply)); });
  return future.get();
}

}  // namespace pemo
