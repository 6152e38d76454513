/*
 * Implements the local commands that the dispatcher runs on its serial queue, each acting on the
 * shared LocalContext. run_local_command sends get_config and get_current_indices, whose replies
 * are prewritten JSON text, to their own handlers. It sends every other name to run_value_command
 * and wraps that function's JSON value as a LocalReply. Commands that change the configuration
 * write the file first, then replace the in-memory copy, then call start_monitoring. Argument
 * errors and store failures come back as error text for the page.
 */
#include "shell/local_commands.hpp"

#include <mutex>

#include "monitor/context_flag.hpp"
#include "monitor/sampler.hpp"
#include "shell/dispatcher.hpp"
#include "state/access_token.hpp"
#include "state/command_args.hpp"
#include "state/config.hpp"
#include "state/session.hpp"
#include "state/text.hpp"

namespace pemo {

namespace {

using nlohmann::json;
using Reply = Result<json>;

// Reply for a command that ends with nothing, or the failure's text.
Reply null_or_error(const Status& st) {
  if (!st) return Reply::error(st.error());
  return json(nullptr);
}

bool is_accepted_age_band(std::string_view band) { return band == "14_17" || band == "adult"; }

Result<LocalReply> get_config(LocalContext& ctx) {
  return LocalReply(JsonText{app_config_to_json(ctx.state.copy_config())});
}

Reply save_config(const json& a, LocalContext& ctx) {
  auto given = args::required<AppConfig>(a, "save_config", "config", app_config_from_value);
  if (!given) return Reply::error(given.error());
  AppConfig next = ctx.state.copy_config();
  // Consent and age band change only through give_consent and erasure.
  next.supabase_url = std::move(given->supabase_url);
  next.supabase_anon_key = std::move(given->supabase_anon_key);
  // The file is written before the in-memory config is replaced, so a failed write leaves both the
  // file and the state as they were.
  if (auto written = write_config(ctx.env, next); !written) return Reply::error(written.error());
  ctx.state.replace_config(std::move(next));
  ctx.start_monitoring();
  return json(nullptr);
}

Reply has_session(LocalContext& ctx) {
  // The in-process cache is checked first, so the credential store is read, and may prompt, only
  // when no session is cached. A store error reads as false.
  if (cached_session()) return json(true);
  const auto stored = load_stored_session(ctx.credentials);
  return json(stored.ok() && stored->has_value());
}

Reply save_session(const json& a, LocalContext& ctx) {
  auto access = args::text(a, "save_session", "accessToken");
  if (!access) return Reply::error(access.error());
  auto refresh = args::text(a, "save_session", "refreshToken");
  if (!refresh) return Reply::error(refresh.error());
  SessionTokens tokens{std::move(*access), std::move(*refresh)};
  // Caching before storing keeps the session usable in this process even when the credential store
  // refuses it. The failure is then only logged and recorded, and the page still gets null.
  cache_session(tokens);
  if (auto stored = store_session(ctx.credentials, tokens); !stored) {
    ctx.diagnostics << "pemo: persistenza sessione nel keychain fallita: " << stored.error() << '\n'
                    << std::flush;
    record_persist_error(stored.error());
  } else {
    // A successful store clears any earlier recorded failure, so session_persist_error then
    // answers null.
    record_persist_error(std::nullopt);
  }
  ctx.start_monitoring();
  return json(nullptr);
}

Reply give_consent(const json& a, LocalContext& ctx) {
  auto band = args::optional_text(a, "give_consent", "ageBand");
  if (!band) return Reply::error(band.error());
  AppConfig next = ctx.state.copy_config();
  // Consent needs both connection fields to be non-blank; without them nothing is written.
  if (is_blank(next.supabase_url) || is_blank(next.supabase_anon_key)) {
    return Reply::error("Configurazione mancante o incompleta");
  }
  next.consent_given = true;
  // Any other band keeps the one already declared.
  if (*band && is_accepted_age_band(**band)) next.age_band = **band;
  if (auto written = write_config(ctx.env, next); !written) return Reply::error(written.error());
  ctx.state.replace_config(std::move(next));
  ctx.start_monitoring();
  return json(nullptr);
}

Reply get_device_id(LocalContext& ctx) {
  auto id = load_or_create_device_id(ctx.credentials);
  if (!id) return Reply::error(id.error());
  return json(std::move(*id));
}

Reply set_tray_status_command(const json& a, LocalContext& ctx) {
  auto band = args::text(a, "set_tray_status", "band");
  if (!band) return Reply::error(band.error());
  auto updated = args::text(a, "set_tray_status", "updated");
  if (!updated) return Reply::error(updated.error());
  set_tray_status(ctx.tray_status, *band, *updated);
  return json(nullptr);
}

Reply set_context_adjusted_command(const json& a) {
  auto value = args::boolean(a, "set_context_adjusted", "value");
  if (!value) return Reply::error(value.error());
  set_context_adjusted(*value);
  return json(nullptr);
}

Result<LocalReply> get_current_indices(LocalContext& ctx) {
  // Without consent, no sample is taken and the page gets this error text.
  if (!ctx.state.copy_config().consent_given) return Result<LocalReply>::error("Consenso non ancora dato");
  Indices indices;
  {
    // The same state as the state client's ticks: a change of window is
    // counted once, by whichever tick sees it first. The tooltip is left alone.
    std::lock_guard lock(ctx.state.sampler_mu);
    indices = sample_tick(ctx.state.sampler, SamplerContext{ctx.activity, ctx.clock, ctx.env});
  }
  return LocalReply(JsonText{indices_to_json(indices)});
}

Reply autostart_is_enabled(LocalContext& ctx) {
  auto enabled = ctx.autostart.is_enabled();
  if (!enabled) return Reply::error(enabled.error());
  return json(*enabled);
}

Reply session_persist_error() {
  auto text = read_persist_error();
  if (!text) return json(nullptr);
  return json(std::move(*text));
}

Reply get_session_email(LocalContext& ctx) {
  const auto stored = load_stored_session(ctx.credentials);
  // A store failure, no stored session, or an access token without a readable email all answer
  // null, never an error.
  if (!stored || !stored->has_value()) return json(nullptr);
  auto email = email_from_access_token((*stored)->access_token);
  if (!email) return json(nullptr);
  return json(std::move(*email));
}

Reply open_google_consent(const json& a, LocalContext& ctx) {
  auto url = args::text(a, "open_google_consent", "url");
  if (!url) return Reply::error(url.error());
  // The prefix check runs before opening, so only the listed sign-in pages reach the opener.
  if (!is_consent_url(*url)) return Reply::error("URL consenso non valido");
  return null_or_error(ctx.opener.open_url(*url));
}

}  // namespace

bool is_consent_url(std::string_view url) {
  for (const auto prefix : kConsentUrlPrefixes) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

namespace {

// The commands whose reply is a value built at run time.
Reply run_value_command(std::string_view name, const json& args, LocalContext& ctx) {
  if (name == "save_config") return save_config(args, ctx);
  if (name == "has_session") return has_session(ctx);
  if (name == "save_session") return save_session(args, ctx);
  if (name == "give_consent") return give_consent(args, ctx);
  if (name == "get_device_id") return get_device_id(ctx);
  if (name == "set_tray_status") return set_tray_status_command(args, ctx);
  if (name == "set_context_adjusted") return set_context_adjusted_command(args);
  if (name == "autostart_enable") return null_or_error(ctx.autostart.enable());
  if (name == "autostart_disable") return null_or_error(ctx.autostart.disable());
  if (name == "autostart_is_enabled") return autostart_is_enabled(ctx);
  // Read from an atomic flag, so it needs no lock.
  if (name == "monitoring_is_active") return json(ctx.state.monitoring_started.load());
  if (name == "session_persist_error") return session_persist_error();
  if (name == "get_session_email") return get_session_email(ctx);
  if (name == "open_google_consent") return open_google_consent(args, ctx);
  // A name the dispatcher classes as local but that neither this function nor run_local_command
  // handles ends here.
  return command_unavailable(name);
}

}  // namespace

Result<LocalReply> run_local_command(std::string_view name, const nlohmann::json& args, LocalContext& ctx) {
  // These two are checked first because their replies are JsonText, not a JSON value.
  if (name == "get_config") return get_config(ctx);
  if (name == "get_current_indices") return get_current_indices(ctx);
  auto reply = run_value_command(name, args, ctx);
  if (!reply) return Result<LocalReply>::error(reply.error());
  return LocalReply(std::move(reply.value()));
}

}  // namespace pemo
