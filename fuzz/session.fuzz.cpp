// The stored session as the credential store hands it back: no error text
// repeats any part of a token, and what is read is stored and read again
// unchanged. "$A" and "$R" in an input stand for the two tokens.
#include "state/session.hpp"

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"
#include "platform/credentials/doubles/memory_credential_store.hpp"
#include "shell/local_commands.hpp"
#include "state/text.hpp"

using pemo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string stored =
      pemo::fuzz::with_tokens(std::string_view(reinterpret_cast<const char*>(data), size));
  pemo::testing::MemoryCredentialStore store;
  store.put("pemo", "session", stored);

  const auto loaded = pemo::load_stored_session(store);
  if (!loaded) {
    pemo::fuzz::check_no_token(loaded.error(), "stored session error");
    return 0;
  }
  if (!loaded->has_value()) return 0;
  const pemo::SessionTokens& tokens = **loaded;
  check(!pemo::is_blank(tokens.access_token), "a blank access token is no session");

  check(pemo::store_session(store, tokens).ok(), "the session is stored again");
  const auto again = pemo::load_stored_session(store);
  check(again.ok() && again->has_value() && **again == tokens, "a stored session reads back the same",
        pemo::session_json(tokens));

  // The e-mail shown in the settings comes from the same token.
  (void)pemo::email_from_access_token(tokens.access_token);
  return 0;
}
