/*
 * Stands in for the rest of the program: deps() builds BackendDeps whose callbacks read and change
 * the harness's fields and append a named entry to steps, so a test can check both the resulting
 * state and the order of calls. run passes a command through run_backend_command with freshly
 * built deps; since every callback captures this, state carries over between runs.
 */
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "backend/commands.hpp"
#include "platform/http/doubles/recording_http.hpp"

namespace pemo::testing {

// The rest of the program as the backend commands see it: a configuration,
// a session cache in front of a stored session, and a log of every step.
struct BackendHarness {
  // Given to every BackendDeps that deps() builds.
  RecordingHttp http;
  AppConfig config{"https://proj.example.test", "anon-key", true, "adult"};
  // The cache starts empty: the first access_token copies stored_token into it, and later calls
  // return the cache until clear_cached_session empties it.
  std::optional<std::string> cached_token;
  std::optional<std::string> stored_token = "tok-123";
  // Returned by write_config, delete_stored_session and erase_waiting_samples; setting one to an
  // error drives a command down its failure path.
  Status write_result = ok_status();
  Status delete_result = ok_status();
  Status samples_result = ok_status();
  std::vector<std::string> steps;

  BackendDeps deps() {
    BackendDeps deps{
        .copy_config =
            [this] {
              steps.push_back("copy_config");
              return config;
            },
        .replace_config =
            [this](AppConfig c) {
              steps.push_back("replace_config");
              config = std::move(c);
            },
        .write_config =
            [this](const AppConfig& c) {
              // Logs what would be written; an unset age band shows as "none".
              steps.push_back("write_config consent=" + std::string(c.consent_given ? "true" : "false") +
                              " age_band=" + c.age_band.value_or("none"));
              return write_result;
            },
        .access_token =
            [this] {
              steps.push_back("access_token");
              if (!cached_token) cached_token = stored_token;
              return cached_token;
            },
        .clear_cached_session =
            [this] {
              steps.push_back("clear_cached_session");
              cached_token.reset();
            },
        .clear_persist_error = [this] { steps.push_back("clear_persist_error"); },
        .delete_stored_session =
            [this] {
              steps.push_back("delete_stored_session");
              // The stored token goes only when the delete succeeds, so after a failed delete the
              // next access_token can still return it.
              if (delete_result) stored_token.reset();
              return delete_result;
            },
        .http = http,
    };
    // Runs then at once on the caller's thread, so the steps of whatever runs inside it follow
    // "hold_uploads" in the log.
    deps.hold_uploads = [this](std::function<void()> then) {
      steps.push_back("hold_uploads");
      then();
    };
    deps.release_uploads = [this] { steps.push_back("release_uploads"); };
    deps.erase_waiting_samples = [this] {
      steps.push_back("erase_waiting_samples");
      return samples_result;
    };
    return deps;
  }

  Result<nlohmann::json> run(const std::string& command,
                             const nlohmann::json& args = nlohmann::json::object()) {
    return run_backend_command(command, args, deps());
  }
};

}  // namespace pemo::testing
