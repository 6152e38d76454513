/*
 * Decides whether a page call names one of the fixed commands and whether that command runs
 * locally or on the backend, then sends the call to that executor. match_command looks the name up
 * in tables grouped by byte length. invoke_dispatch uses the result either to post a local task on
 * the serial queue or to spawn a backend start on the runtime. The answer overloads turn either
 * runner's Result into one resolve, resolve_text or reject on the request's reply.
 */
#include "shell/dispatcher.hpp"

#include <array>

namespace pemo {
namespace {

// One table row: a command name, whose byte length must equal its table's length, and where that
// command runs.
struct Entry {
  std::string_view name;
  CommandKind kind;
};

constexpr auto L = CommandKind::Local;
constexpr auto B = CommandKind::Backend;

// Names grouped by length in bytes (10..28), so most names are rejected
// after one comparison of sizes.
constexpr Entry kByLength10[] = {{"get_config", L}};
constexpr Entry kByLength11[] = {{"save_config", L}, {"has_session", L}};
constexpr Entry kByLength12[] = {{"save_session", L}, {"give_consent", L}};
constexpr Entry kByLength13[] = {
    {"get_wellbeing", B}, {"get_device_id", L}, {"clear_session", B}, {"erase_my_data", B}};
constexpr Entry kByLength14[] = {{"get_day_report", B}, {"get_day_review", B}};
constexpr Entry kByLength15[] = {{"submit_feedback", B}, {"set_tray_status", L}};
constexpr Entry kByLength16[] = {{"set_dnd_meetings", B}, {"autostart_enable", L}};
constexpr Entry kByLength17[] = {
    {"get_device_states", B}, {"sync_prompt_stats", B}, {"autostart_disable", L}, {"get_session_email", L}};
constexpr Entry kByLength18[] = {{"get_learning_state", B}, {"save_calendar_feed", B}};
constexpr Entry kByLength19[] = {{"get_current_indices", L},
                                 {"intervention_action", B},
                                 {"get_daily_wellbeing", B},
                                 {"get_calendar_status", B},
                                 {"open_google_consent", L}};
constexpr Entry kByLength20[] = {{"set_context_adjusted", L},
                                 {"remove_calendar_feed", B},
                                 {"autostart_is_enabled", L},
                                 {"monitoring_is_active", L}};
constexpr Entry kByLength21[] = {{"session_persist_error", L}};
// No names have lengths 22, 23, 25 or 27, so those sizes have no table and fall to the default
// case.
constexpr Entry kByLength24[] = {
    {"get_intervention_quality", B}, {"create_channel_link_code", B}, {"submit_day_review_answer", B}};
constexpr Entry kByLength26[] = {{"get_calendar_source_status", B}};
constexpr Entry kByLength28[] = {{"disconnect_calendar_provider", B}};

// Scans one length group of one to five rows and returns the kind of the first row whose name
// equals `name` byte for byte.
template <size_t N>
std::optional<CommandKind> find(const Entry (&entries)[N], std::string_view name) {
  for (const auto& e : entries) {
    if (e.name == name) return e.kind;
  }
  return std::nullopt;
}

}  // namespace

std::optional<CommandKind> match_command(std::string_view name) {
  // Example: "has_session" has size 11, so only kByLength11 is scanned, and its second row yields
  // Local. "Has_session" has the same size but matches no row. A size such as 22, or one outside
  // 10..28, returns none at once.
  switch (name.size()) {
    case 10:
      return find(kByLength10, name);
    case 11:
      return find(kByLength11, name);
    case 12:
      return find(kByLength12, name);
    case 13:
      return find(kByLength13, name);
    case 14:
      return find(kByLength14, name);
    case 15:
      return find(kByLength15, name);
    case 16:
      return find(kByLength16, name);
    case 17:
      return find(kByLength17, name);
    case 18:
      return find(kByLength18, name);
    case 19:
      return find(kByLength19, name);
    case 20:
      return find(kByLength20, name);
    case 21:
      return find(kByLength21, name);
    case 24:
      return find(kByLength24, name);
    case 26:
      return find(kByLength26, name);
    case 28:
      return find(kByLength28, name);
    default:
      return std::nullopt;
  }
}

namespace {
// Backend replies are always plain values: success resolves with the JSON, and failure rejects
// with its text.
void answer(CommandReply& reply, Result<nlohmann::json> result) {
  if (result) {
    reply.resolve(std::move(result.value()));
  } else {
    reply.reject(result.error());
  }
}

// A JsonText reply goes out unchanged through resolve_text, so its member order survives; any
// other success is resolved as a JSON value.
void answer(CommandReply& reply, Result<LocalReply> result) {
  if (!result) {
    reply.reject(result.error());
  } else if (auto* text = std::get_if<JsonText>(&result.value())) {
    reply.resolve_text(std::move(*text));
  } else {
    reply.resolve(std::get<nlohmann::json>(std::move(result.value())));
  }
}
}  // namespace

// Adapts a synchronous CommandRunner into a CommandStarter: the wrapper calls `done` on the same
// thread before it returns, so the spawned task's worker stays busy for the whole request.
Dispatcher::Dispatcher(Runtime& runtime, SerialQueue& local_queue, LocalRunner local, CommandRunner backend)
    : Dispatcher(runtime, local_queue, std::move(local),
                 [backend = std::move(backend)](std::string_view name, const nlohmann::json& args,
                                                std::function<void(Result<nlohmann::json>)> done) {
                   done(backend(name, args));
                 }) {}

bool Dispatcher::invoke_dispatch(CommandRequest request) {
  const auto kind = match_command(request.name);
  if (!kind) return false;
  if (*kind == CommandKind::Local) {
    // Only get_current_indices is posted as a read; every other local command is posted in order.
    const bool read = request.name == "get_current_indices";
    // The task copies the local runner and takes the request, so after posting it depends on
    // neither this Dispatcher nor the caller.
    auto task = [local = local_, request = std::move(request)]() mutable {
      answer(*request.reply, local(request.name, request.args));
    };
    if (read) {
      local_queue_.post_read(std::move(task));
    } else {
      local_queue_.post(std::move(task));
    }
    return true;
  }
  // The task owns the request; nobody awaits or cancels it. It ends once the
  // command has started, and the reply goes out whenever the command ends.
  runtime_.spawn([backend = backend_, request = std::move(request)]() mutable {
    // The done callback keeps its own copy of the reply handle, because the backend may call it
    // after the spawned task has returned.
    backend(request.name, request.args,
            [reply = request.reply](Result<nlohmann::json> result) { answer(*reply, std::move(result)); });
  });
  return true;
}

Result<nlohmann::json> command_unavailable(std::string_view name) {
  return Result<nlohmann::json>::error("comando non disponibile in questa versione: " + std::string(name));
}

}  // namespace pemo
