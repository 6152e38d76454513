#pragma once
#include "backend/commands.hpp"
#include "platform/credentials/credential_store.hpp"
#include "platform/system/environment.hpp"
#include "state/app_state.hpp"

namespace pemo {

// The backend commands' view of the running program: the configuration of
// `state`, "config.json" found through `env`, the process-wide session cache
// and last credential-store failure, the session in `store`, and the samples
// waiting for the backend (`state.samples`, the backlog's files). Every
// argument must outlive the returned value (start-up keeps them for the life
// of the process).
BackendDeps make_backend_deps(AppState& state, const Environment& env, CredentialStore& store,
                              HttpClientFactory& http);

}  // namespace pemo
