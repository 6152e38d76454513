#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <variant>

#include "platform/desktop.hpp"
#include "platform/result.hpp"
#include "platform/runtime.hpp"
#include "platform/serial_queue.hpp"

namespace pemo {

enum class CommandKind { Local, Backend };

// Which of the program's 36 commands `name` is: exact bytes, case-sensitive,
// matched by length first without allocation. None for any other name.
std::optional<CommandKind> match_command(std::string_view name);

// Whether a local command reads or writes the credential store, itself or
// through start_monitoring, and so may wait for a keyring prompt. Pure.
bool touches_credential_store(std::string_view name);

// Where local commands run: those that touch the credential store on
// `store`, the others on `others`, so that a keyring prompt never holds up
// the others. One queue may serve both.
struct LocalQueues {
  LocalQueues(SerialQueue& store_queue, SerialQueue& other_queue) : store(store_queue), others(other_queue) {}
  LocalQueues(SerialQueue& one) : store(one), others(one) {}  // implicit: one queue for all
  SerialQueue& store;
  SerialQueue& others;
};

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

// Routes page calls: local commands go to their local queue, which runs
// them one at a time in the order they came (so they never overlap one
// another, nor a start-up step that start-up puts ahead of them) off the
// main thread, which never waits on the credential store; backend commands
// are started from tasks on the runtime and answer whenever their request
// ends. Holds references to the runtime and the queues; start-up owns them
// for the life of the process.
class Dispatcher {
 public:
  Dispatcher(Runtime& runtime, LocalQueues local_queues, LocalRunner local, CommandStarter backend)
      : runtime_(runtime),
        local_queues_(local_queues),
        local_(std::move(local)),
        backend_(std::move(backend)) {}
  // A backend runner that answers before it returns (holds a worker while
  // it runs).
  Dispatcher(Runtime& runtime, LocalQueues local_queues, LocalRunner local, CommandRunner backend);

  // True when the name is one of the 36; the reply will then be sent by the
  // queued (local) or spawned (backend) task. Never blocks.
  bool invoke_dispatch(CommandRequest request);

 private:
  Runtime& runtime_;
  LocalQueues local_queues_;
  LocalRunner local_;
  CommandStarter backend_;
};

// Answers a table command whose behaviour is not available in this build.
Result<nlohmann::json> command_unavailable(std::string_view name);

}  // namespace pemo
