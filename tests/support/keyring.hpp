#pragma once
#include <gtest/gtest.h>
#include <libsecret/secret.h>

namespace pemo::testing {

// Locks every collection of the session's Secret Service, as on a desktop
// whose keyring nobody unlocked at login: the next use of an item makes the
// service show an unlock prompt. Locking asks nothing of the user.
inline void lock_keyring() {
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  GList* collections = secret_service_get_collections(service);
  ASSERT_NE(collections, nullptr);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  ASSERT_EQ(error, nullptr) << error->message;
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
}

}  // namespace pemo::testing
