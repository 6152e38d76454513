#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "platform/desktop.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"

namespace pemo {

enum class CommandKind { Local, Backend };

// Which of the program's 36 commands `name` is: exact bytes, case-sensitive,
// matched by length first without allocation. None for any other name.
std::optional<CommandKind> match_command(std::string_view name);

// Runs one command whose name matched: decodes its arguments and returns the
// reply or the error text.
using CommandRunner =
    std::function<Result<nlohmann::json>(std::string_view name, const nlohmann::json& args)>;

// Starts one command whose name matched; `done` gets the reply or the
// error text later, on any thread.
using CommandStarter = std::function<void(std::string_view name, const nlohmann::json& args,
                                          std::function<void(Result<nlohmann::json>)> done)>;

// Routes page calls: local commands run at once on the calling (main)
// thread, backend commands become tasks on the runtime. Holds references to
// the runtime; start-up owns all three for the life of the process.
class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, CommandRunner local, CommandStarter backend)
      : runtime_(runtime), local_(std::move(local)), backend_(std::move(backend)) {}
  // A backend runner that answers before it returns (holds a worker while
  // it runs).
  Dispatcher(Runtime& runtime, CommandRunner local, CommandRunner backend);

  // True when the name is one of the 36; the reply is then sent (local) or
  // will be sent by the spawned task (backend).
  bool invoke_dispatch(CommandRequest request);

 private:
  Runtime& runtime_;
  CommandRunner local_;
  CommandStarter backend_;
};

// Answers a table command whose behaviour is not available in this build.
Result<nlohmann::json> command_unavailable(std::string_view name);

}  // namespace pemo
