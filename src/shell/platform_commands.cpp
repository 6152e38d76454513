/*
 * Handles page calls named "plugin:…" and hands every other call to the Dispatcher.
 * route_page_call checks each plugin call against the manifest's permissions, then picks where it
 * runs. Update checks go through the updater's own async check, other updater calls run on a
 * long-task thread, notifications run on a runtime task, and the rest run inline on the calling
 * thread. run_platform_command maps each name to a manifest field, a plain acknowledgement, a
 * desktop action, or one of the notification, updater and announce helpers.
 */
#include "shell/platform_commands.hpp"

#include <future>
#include <memory>

#include "platform/system/process_control.hpp"
#include "state/command_args.hpp"

namespace pemo {

using nlohmann::json;

namespace {

constexpr std::string_view kUpdaterPrefix = "plugin:updater|";
constexpr std::string_view kNotificationPrefix = "plugin:notification|";

// rfind from position 0 is a prefix test: it is true only when the name starts with the prefix.
bool is_updater_command(const std::string& name) { return name.rfind(kUpdaterPrefix, 0) == 0; }
bool is_notification_command(const std::string& name) { return name.rfind(kNotificationPrefix, 0) == 0; }

// The page may notify when a notification server answers.
Result<json> run_notification_command(const std::string& name, const json& args, Notifier* notifier) {
  const std::string_view command = std::string_view(name).substr(kNotificationPrefix.size());
  const bool server = notifier != nullptr && notifier->available();
  // Both permission queries reflect only whether a server is available now; no permission is
  // stored.
  if (command == "is_permission_granted") return json(server);
  if (command == "request_permission") return json(server ? "granted" : "denied");
  if (command != "notify") return Result<json>::error(name + " non disponibile in questa versione");
  if (notifier == nullptr) return Result<json>::error("notifiche non disponibili");
  // The options must be a JSON object; title is required, and body is optional and defaults to an
  // empty string.
  const args::Reader<json> read_object = [](const json& v) -> Result<json> {
    if (!v.is_object()) return Result<json>::error(args::invalid_type(v, "struct NotificationOptions"));
    return v;
  };
  auto options = args::required<json>(args, name, "options", read_object);
  if (!options) return Result<json>::error(options.error());
  auto title = args::required<std::string>(*options, name, "title", args::read_string);
  if (!title) return Result<json>::error(title.error());
  auto body = args::optional<std::string>(*options, name, "body", args::read_string);
  if (!body) return Result<json>::error(body.error());
  // The notifier answers within its own time limit (or drops the outcome
  // when it goes, which breaks the promise).
  auto outcome = std::make_shared<std::promise<Status>>();
  // The shared promise lives as long as the callback. answer.get() then blocks this thread until
  // the notifier reports, which is why route_page_call runs notifications on a runtime task.
  auto answer = outcome->get_future();
  notifier->show(*title, body->value_or(""),
                 [outcome](Status shown) { outcome->set_value(std::move(shown)); });
  try {
    if (auto shown = answer.get(); !shown) return Result<json>::error(shown.error());
  } catch (const std::future_error&) {
    return Result<json>::error("notifica annullata");
  }
  return json(nullptr);
}

Result<json> run_updater_command(const std::string& name, const json& args, Updater* updater) {
  if (updater == nullptr) return Result<json>::error("aggiornamenti non disponibili");
  const std::string_view command = std::string_view(name).substr(kUpdaterPrefix.size());
  if (command == "check") return updater->check();

  // The update to act on: the handle from the check, or the last one offered.
  auto rid = args::optional<std::uint32_t>(args, name, "rid", args::read_u32);
  if (!rid) return Result<json>::error(rid.error());
  // Example: {"rid": 7} acts on handle 7; with no rid the handle is none, meaning the last update
  // offered.
  const auto handle = rid.value() ? std::optional<std::uint64_t>(*rid.value()) : std::nullopt;
  // Starts as an error, so a name that matches none of the three commands below is answered with
  // it.
  Status st = Status::error(name + " non disponibile in questa versione");
  if (command == "download") st = updater->download(handle);
  if (command == "install") st = updater->install(handle);
  if (command == "download_and_install") st = updater->download_and_install(handle);
  if (!st) return Result<json>::error(st.error());
  return json(nullptr);
}

// The page's line, said once by the window's screen reader.
Result<json> run_announce(const std::string& name, const json& args, DesktopShell* desktop) {
  auto message = args::required<std::string>(args, name, "message", args::read_string);
  if (!message) return Result<json>::error(message.error());
  // A message made only of spaces, tabs and line breaks is rejected before the desktop is checked.
  if (message->find_first_not_of(" \t\r\n") == std::string::npos) {
    return Result<json>::error(args::invalid_args(name, "message", "a blank message"));
  }
  if (desktop == nullptr) return Result<json>::error("annunci non disponibili");
  if (auto st = desktop->announce(*message); !st) return Result<json>::error(st.error());
  return json(nullptr);
}

}  // namespace

Result<json> run_platform_command(const std::string& name, const json& args, PlatformServices& s) {
  const AppManifest& m = *s.manifest;
  if (name == "plugin:app|version") return json(m.version);
  if (name == "plugin:app|name") return json(m.product_name);
  if (name == "plugin:app|identifier") return json(m.identifier);
  if (name == "plugin:app|shell_version") return json(m.version);
  // Listeners live in the page's bridge; the native side only acknowledges.
  if (name == "plugin:event|listen" || name == "plugin:event|unlisten" || name == "plugin:resources|close") {
    return json(nullptr);
  }
  if (name == "plugin:process|exit") {
    // The exit code defaults to 0 when "code" is missing or not an integer, so {"code": "3"} exits
    // with 0.
    const int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    s.desktop->exit(code);
    return json(nullptr);
  }
  if (name == "plugin:accessibility|announce") return run_announce(name, args, s.desktop);
  if (is_updater_command(name)) return run_updater_command(name, args, s.updater);
  if (is_notification_command(name)) return run_notification_command(name, args, s.notifier);
  if (name == "plugin:process|restart") {
    auto st = restart_process(s.executable);
    return Result<json>::error(st ? std::string("riavvio non riuscito") : st.error());
  }
  if (name == "plugin:opener|open_url") {
    if (s.opener == nullptr) return Result<json>::error("apertura URL non disponibile");
    auto st = s.opener->open_url(args["url"].get<std::string>());
    if (!st) return Result<json>::error(st.error());
    return json(nullptr);
  }
  // Any other plugin name that passed the permission check gets this error text.
  return Result<json>::error(name + " non disponibile in questa versione");
}

bool route_page_call(CommandRequest request, PlatformServices& services, Dispatcher& dispatcher) {
  // A non-plugin call returns the dispatcher's answer, which is false for an unknown name. Every
  // plugin call returns true, even when it is rejected.
  if (request.name.rfind("plugin:", 0) != 0) return dispatcher.invoke_dispatch(std::move(request));
  // Permission depends on the manifest, the calling window, whether the call comes from the
  // program's own page, and the arguments. It is checked before anything runs.
  auto allowed = check_platform_command(services.manifest->permissions, request.name, request.window_label,
                                        request.from_own_page, request.args);
  if (!allowed) {
    request.reply->reject(allowed.error());
    return true;
  }
  // Without a runtime, updater and notification calls get no thread of their own and run inline
  // below.
  const bool updater = is_updater_command(request.name) && services.runtime != nullptr;
  // A notification server that hangs must not freeze the window.
  const bool notification = is_notification_command(request.name) && services.runtime != nullptr;
  // A check with no updater falls through to run, where run_updater_command answers with an error.
  if (request.name == "plugin:updater|check" && updater && services.updater != nullptr) {
    // Its own thread, shared by the checks that arrive while it runs.
    services.updater->check_async(*services.runtime, [reply = std::move(request.reply)](Result<json> result) {
      if (result) {
        reply->resolve(std::move(result.value()));
      } else {
        reply->reject(result.error());
      }
    });
    return true;
  }
  // services is captured by reference, so it must outlive any task spawned below; name, args and
  // reply are moved into the task.
  auto run = [&services, name = std::move(request.name), args = std::move(request.args),
              reply = std::move(request.reply)] {
    auto result = run_platform_command(name, args, services);
    if (result) {
      reply->resolve(std::move(result.value()));
    } else {
      reply->reject(result.error());
    }
  };
  if (notification) {
    services.runtime->spawn(std::move(run));
    return true;
  }
  if (updater) {
    // A download may take minutes: never on the workers that start backend
    // commands.
    services.runtime->spawn_long(std::move(run));
    return true;
  }
  // Everything else runs on the calling thread before route_page_call returns.
  run();
  return true;
}

}  // namespace pemo
