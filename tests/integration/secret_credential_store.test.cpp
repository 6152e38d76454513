#include "platform/credentials/secret_credential_store.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <iostream>

#include "state/session.hpp"
#include "support/keyring.hpp"

// These run against the Secret Service of the private session bus that
// tests/session-run starts, with an unlocked keyring.

namespace pemo {
namespace {

TEST(SecretCredentialStore, SessionRoundTrip) {
  SecretCredentialStore store;
  const auto before = load_stored_session(store);
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(*before, std::nullopt);

  ASSERT_TRUE(store_session(store, {"acc\xC3\xA8 \"x\"", "ref"}).ok());
  const auto loaded = load_stored_session(store);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(*loaded, (SessionTokens{"acc\xC3\xA8 \"x\"", "ref"}));

  // A second store replaces the entry instead of adding one.
  ASSERT_TRUE(store_session(store, {"acc2", ""}).ok());
  EXPECT_EQ(*load_stored_session(store), (SessionTokens{"acc2", ""}));

  ASSERT_TRUE(delete_stored_session(store).ok());
  const auto after = load_stored_session(store);
  ASSERT_TRUE(after.ok()) << after.error();
  EXPECT_EQ(*after, std::nullopt);
  EXPECT_TRUE(delete_stored_session(store).ok());
}

TEST(SecretCredentialStore, TextsAreKeptAsGivenPerAccount) {
  SecretCredentialStore store;
  const std::string text = " line one\nline two\t\xE2\x82\xAC ";
  ASSERT_TRUE(store.write("pemo", "device_id", text).ok());
  ASSERT_TRUE(store.write("pemo", "session", "other").ok());
  EXPECT_EQ(*store.read("pemo", "device_id").value, text);
  EXPECT_EQ(*store.read("pemo", "session").value, "other");
  const auto absent = store.read("other-service", "session");
  ASSERT_TRUE(absent.ok()) << absent.error->text;
  EXPECT_EQ(*absent.value, std::nullopt);

  EXPECT_EQ(store.remove("pemo", "device_id").value, true);
  EXPECT_EQ(store.remove("pemo", "device_id").value, false);
  EXPECT_EQ(*store.read("pemo", "session").value, "other");
}

TEST(SecretCredentialStore, DeviceIdOutlivesTheStoreObject) {
  std::string first;
  {
    SecretCredentialStore store;
    auto made = load_or_create_device_id(store);
    ASSERT_TRUE(made.ok()) << made.error();
    first = *made;
  }
  SecretCredentialStore store;
  EXPECT_EQ(*load_or_create_device_id(store), first);
}

TEST(SecretCredentialStore, NoBusMeansTheStoreIsUnavailable) {
  // In a fresh process: the connection to the bus is shared once made.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/pemo-bus", 1);
        SecretCredentialStore store;
        std::cerr << load_stored_session(store).error() << "\n" << std::flush;
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "keychain non disponibile: .*Could not connect");
}

// The service then shows an unlock prompt that nobody answers here: the call
// gives up at its deadline, and an item that stays locked is not taken for
// an absent one (which would make a new device id over the old one).
TEST(SecretCredentialStore, ALockedKeyringNobodyUnlocksFailsWithinTheBound) {
  SecretCredentialStore unlocked;
  ASSERT_TRUE(unlocked.write("pemo", "device_id", "the-device").ok());
  testing::lock_keyring();

  SecretCredentialStore store(1500);
  const auto id = load_or_create_device_id(store);
  ASSERT_FALSE(id.ok()) << *id;
  EXPECT_EQ(id.error(),
            "lettura device_id dal keychain fallita: nessuna risposta dal portachiavi entro 1 s (richiesta "
            "annullata)");
}

// gnome-keyring started with the login keyring locked on disk (autologin,
// fingerprint login): it cannot match a schema name then, which used to read
// as "nothing stored" and made a new device id over the real one. Now the
// unlock prompt comes up; dismissed, every read fails and nothing is made;
// answered, the original id and session come back.
TEST(SecretCredentialStore, AKeyringLoadedLockedKeepsTheDeviceIdAndSession) {
  {
    SecretCredentialStore store;
    ASSERT_TRUE(store_session(store, {"acc-1", "ref-1"}).ok());
    ASSERT_TRUE(store.write("pemo", "device_id", "dev-original").ok());
  }
  testing::restart_keyring_locked();
  SecretCredentialStore store;

  for (const char* account : {"device_id", "never-stored"}) {
    SCOPED_TRACE(account);
    auto dismissed = std::async(std::launch::async, [] { return testing::answer_keyring_prompt(nullptr); });
    const auto read = store.read("pemo", account);
    ASSERT_TRUE(dismissed.get()) << "no unlock prompt";
    ASSERT_FALSE(read.ok()) << "read as " << read.value->value_or("absent");
    EXPECT_EQ(read.error->text, "portachiavi bloccato: sblocco non concesso");
    EXPECT_TRUE(read.error->no_keyring);
  }
  auto dismissed = std::async(std::launch::async, [] { return testing::answer_keyring_prompt(nullptr); });
  EXPECT_EQ(load_or_create_device_id(store).error(),
            "lettura device_id dal keychain fallita: portachiavi bloccato: sblocco non concesso");
  EXPECT_TRUE(dismissed.get());
  EXPECT_EQ(testing::items_for("device_id"), 1);

  auto unlocked = std::async(std::launch::async,
                             [] { return testing::answer_keyring_prompt(testing::kKeyringPassword); });
  const auto id = load_or_create_device_id(store);
  EXPECT_TRUE(unlocked.get()) << "no unlock prompt";
  ASSERT_TRUE(id.ok()) << id.error();
  EXPECT_EQ(*id, "dev-original");
  EXPECT_EQ(*load_stored_session(store), (SessionTokens{"acc-1", "ref-1"}));
  EXPECT_EQ(*store.read("pemo", "never-stored").value, std::nullopt);
  EXPECT_EQ(testing::items_for("device_id"), 1);
}

// A logout while the keyring stays locked is a failure, not a success that
// leaves the session to come back at the next start.
TEST(SecretCredentialStore, DeletingFromALockedKeyringFailsAndKeepsTheSession) {
  {
    SecretCredentialStore store;
    ASSERT_TRUE(store_session(store, {"acc-1", "ref-1"}).ok());
  }
  testing::restart_keyring_locked();
  SecretCredentialStore store;
  auto dismissed = std::async(std::launch::async, [] { return testing::answer_keyring_prompt(nullptr); });
  EXPECT_EQ(delete_stored_session(store).error(),
            "rimozione token dal keychain fallita: portachiavi bloccato: sblocco non concesso");
  EXPECT_TRUE(dismissed.get());
  EXPECT_EQ(testing::items_for("session"), 1);
}

}  // namespace
}  // namespace pemo
