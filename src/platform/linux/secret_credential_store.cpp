#include "platform/linux/secret_credential_store.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace pemo {

namespace {

const SecretSchema* credential_schema() {
  // Built once, kept for the life of the process.
  static const SecretSchema* schema =
      secret_schema_new("com.belnox.pemo.Credential", SECRET_SCHEMA_NONE, "service",
                        SECRET_SCHEMA_ATTRIBUTE_STRING, "account", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  return schema;
}

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct HashTableUnref {
  void operator()(GHashTable* p) const { g_hash_table_unref(p); }
};
struct SecretValueUnref {
  void operator()(SecretValue* p) const { secret_value_unref(p); }
};
using ServicePtr = std::unique_ptr<SecretService, GObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

std::string take_message(GError* error) {
  std::string text = error != nullptr ? error->message : "errore sconosciuto";
  g_clear_error(&error);
  return text;
}

AttributesPtr entry_attributes(const std::string& service, const std::string& account) {
  // The table borrows the strings; the caller keeps them alive for the call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return AttributesPtr(table);
}

// One entry on the shared connection to the service, with a session for
// moving secrets. No connection means the store as a whole is out of reach.
struct Entry {
  ServicePtr proxy;
  AttributesPtr attributes;
  std::string open_error;
};

Entry open_entry(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  SecretService* proxy = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (proxy == nullptr) return Entry{nullptr, nullptr, take_message(error)};
  return Entry{ServicePtr(proxy), entry_attributes(service, account), {}};
}

}  // namespace

CredentialStore::Outcome<std::optional<std::string>> SecretCredentialStore::read(const std::string& service,
                                                                                 const std::string& account) {
  using O = Outcome<std::optional<std::string>>;
  const auto entry = open_entry(service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  GError* error = nullptr;
  ValuePtr value(secret_service_lookup_sync(entry.proxy.get(), credential_schema(), entry.attributes.get(),
                                            nullptr, &error));
  if (error != nullptr) return O::failure(Failure::Read, take_message(error));
  // No value and no error: no such item (or no default collection yet).
  if (!value) return O::success(std::nullopt);
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return O::success(std::string(bytes, length));
}

CredentialStore::Outcome<bool> SecretCredentialStore::write(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& text) {
  using O = Outcome<bool>;
  const auto entry = open_entry(service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  const std::string label = "Pemo (" + service + "/" + account + ")";
  GError* error = nullptr;
  if (!secret_service_store_sync(entry.proxy.get(), credential_schema(), entry.attributes.get(),
                                 SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), nullptr, &error)) {
    return O::failure(Failure::Write, take_message(error));
  }
  return O::success(true);
}

CredentialStore::Outcome<bool> SecretCredentialStore::remove(const std::string& service,
                                                             const std::string& account) {
  using O = Outcome<bool>;
  const auto entry = open_entry(service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  GError* error = nullptr;
  const gboolean removed = secret_service_clear_sync(entry.proxy.get(), credential_schema(),
                                                     entry.attributes.get(), nullptr, &error);
  if (error != nullptr) return O::failure(Failure::Delete, take_message(error));
  // FALSE without an error: nothing matched.
  return O::success(removed != FALSE);
}

}  // namespace pemo
