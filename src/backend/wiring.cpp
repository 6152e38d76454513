/*
 * Builds a BackendDeps whose functions capture references to the given state, environment,
 * credential store and HTTP factory, forwarding each call to the matching configuration, session
 * or sample function.
 */
#include "backend/wiring.hpp"

#include "state/config.hpp"
#include "state/session.hpp"
#include "state/waiting_samples.hpp"

namespace pemo {

BackendDeps make_backend_deps(AppState& state, const Environment& env, CredentialStore& store,
                              HttpClientFactory& http) {
  BackendDeps deps{
      .copy_config = [&state] { return state.copy_config(); },
      .replace_config = [&state](AppConfig config) { state.replace_config(std::move(config)); },
      .write_config = [&env](const AppConfig& config) { return write_config(env, config); },
      .access_token = [&store] { return current_access_token(store); },
      .clear_cached_session = [] { clear_cached_session(); },
      .clear_persist_error = [] { record_persist_error(std::nullopt); },
      .delete_stored_session = [&store] { return delete_stored_session(store); },
      .http = http,
  };
  // The three upload fields are set after construction and replace the defaults, which run the
  // follow-up at once or do nothing.
  deps.hold_uploads = [&state](std::function<void()> then) { state.samples.hold(std::move(then)); };
  deps.release_uploads = [&state] { state.samples.release(); };
  deps.erase_waiting_samples = [&state, &env] {
    // state.samples gets a callback that removes the backlog files, so the in-memory and on-disk
    // erasure go through the samples object in one call.
    return state.samples.erase([&env] { return remove_backlog_files(env); });
  };
  return deps;
}

}  // namespace pemo
