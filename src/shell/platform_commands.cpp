#include "shell/platform_commands.hpp"

#include "platform/process_control.hpp"

namespace pemo {

using nlohmann::json;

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
    const int code = args.contains("code") && args["code"].is_number_integer() ? args["code"].get<int>() : 0;
    s.desktop->exit(code);
    return json(nullptr);
  }
  if (name == "plugin:process|restart") {
    auto st = restart_process();
    return Result<json>::error(st ? std::string("riavvio non riuscito") : st.error());
  }
  if (name == "plugin:opener|open_url") {
    if (s.opener == nullptr) return Result<json>::error("apertura URL non disponibile");
    auto st = s.opener->open_url(args["url"].get<std::string>());
    if (!st) return Result<json>::error(st.error());
    return json(nullptr);
  }
  return Result<json>::error(name + " non disponibile in questa versione");
}

bool route_page_call(CommandRequest request, PlatformServices& services, Dispatcher& dispatcher) {
  if (request.name.rfind("plugin:", 0) != 0) return dispatcher.invoke_dispatch(std::move(request));
  auto allowed = check_platform_command(services.manifest->permissions, request.name, request.window_label,
                                        request.from_own_page, request.args);
  if (!allowed) {
    request.reply->reject(allowed.error());
    return true;
  }
  auto result = run_platform_command(request.name, request.args, services);
  if (result) {
    request.reply->resolve(std::move(result.value()));
  } else {
    request.reply->reject(result.error());
  }
  return true;
}

}  // namespace pemo
