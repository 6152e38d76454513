/*
 * Tests the session layer against an in-memory credential store double. The layer keeps a
 * process-wide cached token pair and a persist-error slot, and it reads and writes the token pair
 * as JSON under service "pemo", key "session". It also keeps a device id under "device_id", and
 * current_access_token consults the cache before the store. Failures are injected into the double
 * per kind of operation, and every operation is expected to put its own prefix before the store's
 * message.
 */
#include "state/session.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "platform/credentials/doubles/memory_credential_store.hpp"

namespace pemo {
namespace {

using testing::MemoryCredentialStore;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  // The cache and the error slot are global and outlive a test. Clearing them before and after
  // each test keeps a session cached by one test from answering current_access_token in the next.
  static void reset() {
    clear_cached_session();
    record_persist_error(std::nullopt);
  }
  // Writes to the same service and key that load_stored_session reads.
  void stored(std::string text) { store.put("pemo", "session", std::move(text)); }

  MemoryCredentialStore store;
};

// The last value put wins outright. A pair with an empty refresh token still counts as a cached
// session.
TEST_F(SessionTest, CacheAndPersistErrorHoldWhatWasLastPut) {
  EXPECT_EQ(cached_session(), std::nullopt);
  cache_session({"a", "r"});
  cache_session({"b", ""});
  EXPECT_EQ(cached_session(), (SessionTokens{"b", ""}));
  clear_cached_session();
  EXPECT_EQ(cached_session(), std::nullopt);

  EXPECT_EQ(read_persist_error(), std::nullopt);
  record_persist_error("scrittura token nel keychain fallita: x");
  EXPECT_EQ(read_persist_error(), "scrittura token nel keychain fallita: x");
  record_persist_error(std::nullopt);
  EXPECT_EQ(read_persist_error(), std::nullopt);
}

// Loaded texts are never trimmed. Only an access token that is missing, not a string, or blank
// under Unicode white space (U+2003 included) turns the result into none. A refresh token that is
// missing or not a string becomes empty, and a value that is not an object gives none.
TEST_F(SessionTest, LoadsWhatTheStoreHolds) {
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: nothing stored
    std::optional<SessionTokens> expected;
  };
  const std::vector<Case> cases = {
      {"nothing_stored", std::nullopt, std::nullopt},
      {"both", R"({"access_token":"a","refresh_token":"r"})", SessionTokens{"a", "r"}},
      {"white_space_around", " \n{\"refresh_token\":\"r\",\"access_token\":\"a\"}\t",
       SessionTokens{"a", "r"}},
      {"untrimmed", R"({"access_token":"  a\u00a0","refresh_token":" r "})",
       SessionTokens{"  a\xC2\xA0", " r "}},
      {"no_refresh", R"({"access_token":"a"})", SessionTokens{"a", ""}},
      {"refresh_not_text", R"({"access_token":"a","refresh_token":5})", SessionTokens{"a", ""}},
      {"blank_access", R"({"access_token":" \u2003 ","refresh_token":"r"})", std::nullopt},
      {"two_empty", R"({"access_token":"","refresh_token":""})", std::nullopt},
      {"access_not_text", R"({"access_token":1,"refresh_token":"r"})", std::nullopt},
      {"no_access", R"({"refresh_token":"r"})", std::nullopt},
      {"array", R"(["a","r"])", std::nullopt},
      {"string", R"("a")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new store, so no earlier case's entry can leak into it.
    MemoryCredentialStore fresh;
    if (c.text) fresh.put("pemo", "session", *c.text);
    const auto loaded = load_stored_session(fresh);
    // Loading stays ok even when nothing usable is stored; only text that fails to parse is an
    // error.
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(*loaded, c.expected);
  }
}

// Stored text that fails to parse is an error that carries the parser's message alone. It has no
// keychain prefix and no piece of the stored text, so a token fragment never reaches a log. The
// cache stays empty, and current_access_token gives none.
TEST_F(SessionTest, StoredTextThatIsNotJsonIsTheReadersErrorAlone) {
  // The cases are a cut-off string, a bare word, and trailing text after a valid object.
  for (const std::string text : {R"({"access_token":"eyJsecret)", "eyJsecret", R"({"access_token":"a"} x)"}) {
    SCOPED_TRACE(text);
    stored(text);
    const auto loaded = load_stored_session(store);
    ASSERT_FALSE(loaded.ok());
    EXPECT_FALSE(loaded.error().empty());
    EXPECT_EQ(loaded.error().find("keychain"), std::string::npos) << loaded.error();
    EXPECT_EQ(loaded.error().find("secret"), std::string::npos) << loaded.error();
    EXPECT_EQ(current_access_token(store), std::nullopt);
    EXPECT_EQ(cached_session(), std::nullopt);
  }
}

TEST_F(SessionTest, StoresCompactJsonOfTheTextsUnchanged) {
  ASSERT_TRUE(store_session(store, {" a\"\\/\x01", "r\xC3\xA8\n"}).ok());
  EXPECT_EQ(store.get("pemo", "session"),
            "{\"access_token\":\" a\\\"\\\\/\\u0001\",\"refresh_token\":\"r\xC3\xA8\\n\"}");
  EXPECT_EQ(*load_stored_session(store), (SessionTokens{" a\"\\/\x01", "r\xC3\xA8\n"}));

  // An empty pair is written as it is, but it reads back as none because the access token is
  // blank.
  ASSERT_TRUE(store_session(store, {"", ""}).ok());
  EXPECT_EQ(store.get("pemo", "session"), R"({"access_token":"","refresh_token":""})");
  EXPECT_EQ(*load_stored_session(store), std::nullopt);
}

// Deleting is ok when nothing is stored. It removes only the session entry and leaves device_id in
// place.
TEST_F(SessionTest, DeleteSucceedsWhetherOrNotSomethingIsStored) {
  EXPECT_TRUE(delete_stored_session(store).ok());
  stored(R"({"access_token":"a","refresh_token":"r"})");
  store.put("pemo", "device_id", "id");
  EXPECT_TRUE(delete_stored_session(store).ok());
  EXPECT_EQ(store.get("pemo", "session"), std::nullopt);
  EXPECT_EQ(store.get("pemo", "device_id"), "id");
}

// An unavailable store gives the same prefix for every operation. Read, write and remove failures
// each get their own prefix, and the device id has separate read and write prefixes from the
// tokens.
TEST_F(SessionTest, EveryStoreFailureHasItsPrefix) {
  using Setup = std::function<void(MemoryCredentialStore&)>;
  using Op = std::function<std::string(MemoryCredentialStore&)>;
  const Op load = [](auto& s) { return load_stored_session(s).error(); };
  const Op store_op = [](auto& s) { return store_session(s, {"a", "r"}).error(); };
  const Op remove = [](auto& s) { return delete_stored_session(s).error(); };
  // The device op reaches a write only when its read finds nothing, which is why the failing-write
  // case covers creating a new id.
  const Op device = [](auto& s) { return load_or_create_device_id(s).error(); };
  const Setup unavailable = [](auto& s) {
    s.set_unavailable("Could not connect: No such file or directory");
  };
  const Setup reads = [](auto& s) { s.fail_reads("Timeout was reached"); };
  const Setup writes = [](auto& s) { s.fail_writes("Cannot create an item in a locked collection"); };
  const Setup removes = [](auto& s) { s.fail_removes("Access denied"); };
  struct Case {
    const char* name;
    Setup setup;
    Op op;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"load_unavailable", unavailable, load,
       "keychain non disponibile: Could not connect: No such file or directory"},
      {"store_unavailable", unavailable, store_op,
       "keychain non disponibile: Could not connect: No such file or directory"},
      {"delete_unavailable", unavailable, remove,
       "keychain non disponibile: Could not connect: No such file or directory"},
      {"device_unavailable", unavailable, device,
       "keychain non disponibile: Could not connect: No such file or directory"},
      {"load_read", reads, load, "lettura token dal keychain fallita: Timeout was reached"},
      {"store_write", writes, store_op,
       "scrittura token nel keychain fallita: Cannot create an item in a locked collection"},
      {"delete_remove", removes, remove, "rimozione token dal keychain fallita: Access denied"},
      {"device_read", reads, device, "lettura device_id dal keychain fallita: Timeout was reached"},
      {"device_write", writes, device,
       "scrittura device_id nel keychain fallita: Cannot create an item in a locked collection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore failing;
    c.setup(failing);
    EXPECT_EQ(c.op(failing), c.expected);
  }
}

// The id must be a lowercase version-4 UUID with variant bits 8 to b. The second call reads it
// back, and a write count of 1 shows it was not written again.
TEST_F(SessionTest, DeviceIdIsCreatedOnceAndThenReused) {
  const auto first = load_or_create_device_id(store);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_TRUE(std::regex_match(
      *first, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *first;
  EXPECT_EQ(store.get("pemo", "device_id"), *first);
  EXPECT_EQ(*load_or_create_device_id(store), *first);
  EXPECT_EQ(store.writes(), 1);
}

// A non-blank stored id is returned exactly as stored, spaces included. A blank one is replaced by
// a new 36-character id, which is then written.
TEST_F(SessionTest, DeviceIdIsTakenAsStoredUnlessBlank) {
  store.put("pemo", "device_id", " not-a-uuid ");
  EXPECT_EQ(*load_or_create_device_id(store), " not-a-uuid ");

  store.put("pemo", "device_id", " \t ");
  const auto replaced = load_or_create_device_id(store);
  ASSERT_TRUE(replaced.ok());
  EXPECT_EQ(replaced->size(), 36u);
  EXPECT_EQ(store.get("pemo", "device_id"), *replaced);
}

// When the write fails, nothing is stored and the new id is not returned, so the next call creates
// another one.
TEST_F(SessionTest, DeviceIdThatCouldNotBeWrittenIsMadeAgainNextTime) {
  store.fail_writes("locked");
  EXPECT_FALSE(load_or_create_device_id(store).ok());
  EXPECT_EQ(store.get("pemo", "device_id"), std::nullopt);
  store.fail_writes(std::nullopt);
  const auto made = load_or_create_device_id(store);
  ASSERT_TRUE(made.ok());
  EXPECT_EQ(store.get("pemo", "device_id"), *made);
}

// A locked keyring whose unlock is refused: every step fails with its own
// prefix, nothing is created, deleted or cached, and unlocking gives back
// what was there.
TEST_F(SessionTest, ALockedStoreFailsEveryStepAndKeepsItsEntries) {
  // With the store locked, a write count of 0 shows that a failed device id read does not fall
  // through to creating a new id.
  stored(R"({"access_token":"acc","refresh_token":"ref"})");
  store.put("pemo", "device_id", "dev-1");
  store.lock("sblocco non concesso");
  EXPECT_EQ(load_or_create_device_id(store).error(),
            "lettura device_id dal keychain fallita: sblocco non concesso");
  EXPECT_EQ(load_stored_session(store).error(), "lettura token dal keychain fallita: sblocco non concesso");
  EXPECT_EQ(delete_stored_session(store).error(),
            "rimozione token dal keychain fallita: sblocco non concesso");
  EXPECT_EQ(current_access_token(store), std::nullopt);
  EXPECT_EQ(cached_session(), std::nullopt);
  EXPECT_EQ(store.writes(), 0);

  // Unlocking gives back both entries unchanged, again without any write.
  store.lock(std::nullopt);
  EXPECT_EQ(*load_or_create_device_id(store), "dev-1");
  EXPECT_EQ(*load_stored_session(store), (SessionTokens{"acc", "ref"}));
  EXPECT_EQ(store.writes(), 0);
}

// With nothing stored the answer is none. Once a session is stored it is read, returned untrimmed
// and put in the cache.
TEST_F(SessionTest, CurrentAccessTokenFillsTheCacheFromTheStore) {
  EXPECT_EQ(current_access_token(store), std::nullopt);
  stored(R"({"access_token":" a ","refresh_token":"r"})");
  EXPECT_EQ(current_access_token(store), " a ");
  EXPECT_EQ(cached_session(), (SessionTokens{" a ", "r"}));
  // From now on the cache answers, even with the store gone.
  store.set_unavailable("no bus");
  EXPECT_EQ(current_access_token(store), " a ");
}

// The cache wins even with an empty access token, since the blank rule applies only to loading
// from the store. With no cache and an unavailable store the answer is none, not an error. A blank
// stored access token also gives none and leaves the cache empty.
TEST_F(SessionTest, CurrentAccessTokenPrefersTheCache) {
  stored(R"({"access_token":"stored","refresh_token":"r"})");
  cache_session({"", "r"});
  EXPECT_EQ(current_access_token(store), "");
  clear_cached_session();
  store.set_unavailable("no bus");
  EXPECT_EQ(current_access_token(store), std::nullopt);
  store.set_unavailable(std::nullopt);
  stored(R"({"access_token":"  ","refresh_token":"r"})");
  EXPECT_EQ(current_access_token(store), std::nullopt);
  EXPECT_EQ(cached_session(), std::nullopt);
}

}  // namespace
}  // namespace pemo
