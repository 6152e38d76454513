/*
 * Checks that LatchedCredentialStore, wrapped around an in-memory double, remembers a first
 * failure flagged no_keyring and answers every later read, write and remove with it without asking
 * the wrapped store again. Any other failure, and every success, reaches the wrapped store on each
 * call. The double's calls() counter shows whether the wrapped store was asked, and its stored
 * values show whether a write or remove reached it.
 */
#include "platform/credentials/latched_credential_store.hpp"

#include <gtest/gtest.h>

#include "platform/credentials/doubles/memory_credential_store.hpp"

namespace pemo {
namespace {

using Failure = CredentialStore::Failure;
using testing::MemoryCredentialStore;

// After a failure for lack of a keyring, each later call fails at once with
// the same text, as the failure of its own step (an unavailable store stays
// unavailable), and the wrapped store is not asked again.
TEST(LatchedCredentialStore, ANoKeyringFailureAnswersEveryLaterCall) {
  // Each case gives how the double refuses, the text it refuses with, and the kind each later call
  // must report. The unavailable case reports Unavailable for all three, while the locked case
  // keeps the kind of each step.
  struct Case {
    const char* name;
    void (*refuse)(MemoryCredentialStore&);
    const char* text;
    Failure read, write, remove;
  } cases[] = {
      {"no service", [](MemoryCredentialStore& s) { s.set_unavailable("nessun servizio"); },
       "nessun servizio", Failure::Unavailable, Failure::Unavailable, Failure::Unavailable},
      {"unlock dismissed", [](MemoryCredentialStore& s) { s.lock("sblocco non concesso"); },
       "sblocco non concesso", Failure::Read, Failure::Write, Failure::Delete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryCredentialStore inner;
    inner.put("pemo", "device_id", "dev-1");
    // The entry is seeded before the refusal is switched on, so the first read fails even though
    // device_id exists.
    LatchedCredentialStore store{inner};
    c.refuse(inner);
    const auto first = store.read("pemo", "device_id");
    ASSERT_FALSE(first.ok());
    EXPECT_TRUE(first.error->no_keyring);

    // Both refusals are lifted, so any later success could only come from the wrapped store, which
    // would show the latch was not held.
    inner.set_unavailable(std::nullopt);
    inner.lock(std::nullopt);
    const auto read = store.read("pemo", "session");
    const auto write = store.write("pemo", "device_id", "dev-2");
    const auto remove = store.remove("pemo", "device_id");
    // Dereferencing each error relies on all three calls having failed; a call passed through
    // would leave its error empty.
    for (const auto* error : {&*read.error, &*write.error, &*remove.error}) {
      EXPECT_EQ(error->text, c.text);
      EXPECT_TRUE(error->no_keyring);
    }
    EXPECT_EQ(read.error->kind, c.read);
    EXPECT_EQ(write.error->kind, c.write);
    EXPECT_EQ(remove.error->kind, c.remove);
    // Only the first read reached the double.
    EXPECT_EQ(inner.calls(), 1);
    // The remove was answered by the latch, so the seeded value survives.
    EXPECT_EQ(inner.get("pemo", "device_id"), "dev-1");
  }
}

TEST(LatchedCredentialStore, OtherFailuresAndSuccessesPassThroughEachTime) {
  MemoryCredentialStore inner;
  LatchedCredentialStore store{inner};
  // A timeout carries no no_keyring flag, so it must not latch.
  inner.fail_reads("Timeout was reached");
  const auto failed = store.read("pemo", "session");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error->text, "Timeout was reached");
  EXPECT_FALSE(failed.error->no_keyring);

  inner.fail_reads(std::nullopt);
  EXPECT_TRUE(store.write("pemo", "session", "s").ok());
  EXPECT_EQ(*store.read("pemo", "session").value, "s");
  // remove reports true when an entry existed.
  EXPECT_EQ(store.remove("pemo", "session").value, true);
  // Once the entry is removed, a read still succeeds, with an empty optional rather than a
  // failure.
  EXPECT_EQ(*store.read("pemo", "session").value, std::nullopt);
  // Five calls: the failed read, then write, read, remove and read, each one reaching the double.
  EXPECT_EQ(inner.calls(), 5);
}

}  // namespace
}  // namespace pemo
