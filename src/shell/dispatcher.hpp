#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/core/result.hpp"
#include "platform/core/runtime.hpp"
#include "platform/core/serial_queue.hpp"
#include "platform/desktop/window/desktop.hpp"

namespace pemo {

enum class CommandKind { Local, Backend };

// Which of the program's 36 commands `name` is: exact bytes, case-sensitive,
// matched by length first without allocation. None for any other name.
std::optional<CommandKind> match_command(std::string_view name);

// Runs one command whose name matched: decodes its arguments and returns the
// reply or the error text.
using CommandRunner =
    std::function<Result<nlohmann::json>(std::string_view name, const nlohmann::json& args)>;

// A local command's reply: a value, or a record already written in its
// declared member order and sent as that text.
using LocalReply = std::variant<nlohmann::json, JsonText>;
using LocalRunner = std::function<Result<LocalReply>(std::string_view name, const nlohmann::json& args)>;

// Starts one command whose name matched; `done` gets the reply or the
// error text later, on any thread.
using CommandStarter = std::function<void(std::string_view name, const nlohmann::json& args,
                                          std::function<void(Result<nlohmann::json>)> done)>;

// Routes page calls: local commands go to the local queue, which runs them
// one at a time in the order they came (so a read sees every write sent
// before it, and start-up's steps that it puts ahead of them run first),
// off the main thread, which never waits on the credential store. The one
// exception is get_current_indices, a pure read of the sampler, posted as a
// read: it may go ahead of a command waiting on the credential store (a
// keyring prompt; the queue learns of it from the store that start-up
// wraps in QueueAwareCredentialStore), so the live figures go on meanwhile.
// It then sees what the commands before the waiting one did and what the
// waiting one did before it reached the store (give_consent's consent
// included), not the commands queued behind it (a give_consent still
// queued there leaves it answering "Consenso non ancora dato"). Backend
// commands are started from tasks on the runtime and answer whenever their
// request ends. Holds references to the runtime and the queue; start-up
// owns them for the life of the process.
class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, SerialQueue& local_queue, LocalRunner local, CommandStarter backend)
      : runtime_(runtime),
        local_queue_(local_queue),
        local_(std::move(local)),
        backend_(std::move(backend)) {}
  // A backend runner that answers before it returns (holds a worker while
  // it runs).
  Dispatcher(Runtime& runtime, SerialQueue& local_queue, LocalRunner local, CommandRunner backend);

  // True when the name is one of the 36; the reply will then be sent by the
  // queued (local) or spawned (backend) task. Never blocks.
  bool invoke_dispatch(CommandRequest request);

 private:
  Runtime& runtime_;
  SerialQueue& local_queue_;
  LocalRunner local_;
  CommandStarter backend_;
};

// Answers a table command whose behaviour is not available in this build.
Result<nlohmann::json> command_unavailable(std::string_view name);

}  // namespace pemo
