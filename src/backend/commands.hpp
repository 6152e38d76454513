#pragma once
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/http/http_client.hpp"
#include "state/config.hpp"

namespace pemo {

// What the twenty backend commands need of the rest of the program; start-up
// wires it to the shared state, the session functions and the real HTTP
// client, tests to doubles. Every function is safe from any thread and holds
// its lock only for its own step; the deps and `http` outlive every command.
struct BackendDeps {
  // Copy of the configuration, taken under its lock.
  std::function<AppConfig()> copy_config;
  // Replaces the configuration under its lock.
  std::function<void(AppConfig)> replace_config;
  // Writes "config.json"; the error is the file's failure text.
  std::function<Status(const AppConfig&)> write_config;
  // The access token of the session cache, else of the stored session
  // (which then fills the cache); none when there is no session.
  std::function<std::optional<std::string>()> access_token;
  // Empties the process-wide session cache.
  std::function<void()> clear_cached_session;
  // Forgets the last credential-store failure.
  std::function<void()> clear_persist_error;
  // Deletes the stored session (an absent one counts as deleted).
  std::function<Status()> delete_stored_session;
  HttpClientFactory& http;
  // Runs the rest of a command once its response is in (judging it, parsing
  // the reply, the steps after it), off the network's own thread. Start-up
  // hands it to the runtime; by default it runs at once.
  std::function<void(std::function<void()>)> later = [](std::function<void()> step) { step(); };
  // Stops the state client's uploads while the backend erases the user's
  // data and runs `then` once none is in flight (at once, or on the state
  // client's thread); `then` only starts work. Ended by
  // release_uploads or erase_waiting_samples.
  std::function<void(std::function<void()> then)> hold_uploads = [](std::function<void()> then) { then(); };
  std::function<void()> release_uploads = [] {};
  // The erasure is confirmed: deletes every sample waiting for the backend,
  // in memory and on disk (corrupt copies included) and ends the hold. The
  // error names the file that stayed.
  std::function<Status()> erase_waiting_samples = [] { return ok_status(); };
};

// Receives a backend command's reply or its error text, exactly once.
using BackendDone = std::function<void(Result<nlohmann::json>)>;

// Whether `name` is one of the twenty backend commands (exact match).
bool is_backend_command(std::string_view name);

// Starts one backend command: decodes its arguments on the calling thread
// (a runtime worker), starts at most one request and returns without waiting
// for it; `done` gets the outcome through deps.later (or at once, for a
// failure before any request). The reply is JSON null for commands that reply
// nothing, a JSON string for the link code, else the backend's JSON value; a
// failure is the text the page sees.
void start_backend_command(std::string_view name, const nlohmann::json& args, const BackendDeps& deps,
                           BackendDone done);

// The same, waiting on the calling thread for the outcome.
Result<nlohmann::json> run_backend_command(std::string_view name, const nlohmann::json& args,
                                           const BackendDeps& deps);

}  // namespace pemo
