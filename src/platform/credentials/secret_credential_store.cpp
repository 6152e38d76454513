#include "platform/credentials/secret_credential_store.hpp"

// The D-Bus path calls are marked unstable; they have not changed since 0.18.
#define SECRET_API_SUBJECT_TO_CHANGE
#include <libsecret/secret.h>

#include <cstring>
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

AttributesPtr entry_attributes(const std::string& service, const std::string& account) {
  // The table borrows the strings; the caller keeps them alive for the call.
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(table, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return AttributesPtr(table);
}

// One store operation: libsecret's asynchronous calls run one after another
// on a private main context of the calling thread (what its *_sync calls
// do), under one deadline for the whole operation. At the deadline the
// cancellable fires, which also dismisses a prompt still on screen. A step
// that does not end soon after that (libsecret can lose a cancelled prompt's
// answer) is abandoned: its callback could only run on this context, which
// nothing iterates any more.
class BoundedCall {
 public:
  explicit BoundedCall(unsigned timeout_ms)
      : timeout_ms_(timeout_ms),
        context_(g_main_context_new()),
        cancellable_(g_cancellable_new()),
        timer_(g_timeout_source_new(timeout_ms)) {
    g_main_context_push_thread_default(context_);
    g_source_set_callback(timer_, &BoundedCall::on_deadline, this, nullptr);
    g_source_attach(timer_, context_);
  }
  ~BoundedCall() {
    g_source_destroy(timer_);
    g_source_unref(timer_);
    if (grace_ != nullptr) {
      g_source_destroy(grace_);
      g_source_unref(grace_);
    }
    if (result_ != nullptr) g_object_unref(result_);
    g_object_unref(cancellable_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
    // A cancelled prompt can leave the shared connection's secret session
    // closed by the service: the next call starts a fresh one.
    if (timed_out_) secret_service_disconnect();
  }
  BoundedCall(const BoundedCall&) = delete;
  BoundedCall& operator=(const BoundedCall&) = delete;

  GCancellable* cancellable() const { return cancellable_; }
  static GAsyncReadyCallback done() { return &BoundedCall::on_done; }
  gpointer self() { return this; }

  // Waits for the step started with cancellable(), done() and self(); false
  // when it was abandoned (then error_text(nullptr) says why).
  bool wait() {
    if (result_ != nullptr) g_object_unref(result_);
    result_ = nullptr;
    while (result_ == nullptr && !abandoned_) g_main_context_iteration(context_, TRUE);
    return result_ != nullptr;
  }
  GAsyncResult* result() const { return result_; }

  // Whether a step failed because the keyring stayed shut: its prompt was
  // dismissed or given up, or the collection stayed locked.
  bool refused(const GError* error) const {
    return timed_out_ || g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED) ||
           g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  }

  // The failure text of a finished step; ours when the deadline ended it.
  std::string error_text(GError* error) const {
    std::string text = error != nullptr ? error->message : "errore sconosciuto";
    if (timed_out_) {
      text = "nessuna risposta dal portachiavi entro " + std::to_string(timeout_ms_ / 1000) +
             " s (richiesta annullata)";
    }
    g_clear_error(&error);
    return text;
  }

 private:
  static void on_done(GObject*, GAsyncResult* result, gpointer self) {
    static_cast<BoundedCall*>(self)->result_ = G_ASYNC_RESULT(g_object_ref(result));
  }
  static gboolean on_deadline(gpointer self) {
    auto* call = static_cast<BoundedCall*>(self);
    call->timed_out_ = true;
    call->grace_ = g_timeout_source_new(kGraceMs);
    g_source_set_callback(call->grace_, &BoundedCall::on_grace_over, call, nullptr);
    g_source_attach(call->grace_, call->context_);
    g_cancellable_cancel(call->cancellable_);
    return G_SOURCE_REMOVE;
  }
  static gboolean on_grace_over(gpointer self) {
    static_cast<BoundedCall*>(self)->abandoned_ = true;
    return G_SOURCE_REMOVE;
  }

  static constexpr unsigned kGraceMs = 2000;

  unsigned timeout_ms_;
  GMainContext* context_;
  GCancellable* cancellable_;
  GSource* timer_;
  GSource* grace_ = nullptr;
  GAsyncResult* result_ = nullptr;
  bool timed_out_ = false;
  bool abandoned_ = false;
};

// The shared connection to the service, with a session for moving secrets.
// No connection means the store as a whole is out of reach.
struct Entry {
  ServicePtr proxy;
  AttributesPtr attributes;
  std::string open_error;
};

Entry open_entry(BoundedCall& call, const std::string& service, const std::string& account) {
  secret_service_get(SECRET_SERVICE_OPEN_SESSION, call.cancellable(), BoundedCall::done(), call.self());
  if (!call.wait()) return Entry{nullptr, nullptr, call.error_text(nullptr)};
  GError* error = nullptr;
  SecretService* proxy = secret_service_get_finish(call.result(), &error);
  if (proxy == nullptr) return Entry{nullptr, nullptr, call.error_text(error)};
  return Entry{ServicePtr(proxy), entry_attributes(service, account), {}};
}

struct StrvFree {
  void operator()(gchar** v) const { g_strfreev(v); }
};
using Paths = std::unique_ptr<gchar*, StrvFree>;

std::size_t count(const Paths& paths) { return paths ? g_strv_length(paths.get()) : 0; }

bool give_up(GError** error) {
  g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "abbandonata");
  return false;
}

// Item paths of the entry in every collection, unlocked and locked. With
// `schema`, only items of our schema; without it, every item with our two
// attributes: gnome-keyring cannot match the schema name of a keyring loaded
// locked from disk (it keeps only hashes of the attributes then), so a
// search by schema takes a locked entry for an absent one. (Paths, not item
// objects: making those leaks inside GLib's proxy set-up.)
bool search_paths(BoundedCall& call, const Entry& entry, const SecretSchema* schema, Paths& unlocked,
                  Paths& locked, GError** error) {
  secret_service_search_for_dbus_paths(entry.proxy.get(), schema, entry.attributes.get(), call.cancellable(),
                                       BoundedCall::done(), call.self());
  if (!call.wait()) return give_up(error);
  gchar** u = nullptr;
  gchar** l = nullptr;
  const bool ok =
      secret_service_search_for_dbus_paths_finish(entry.proxy.get(), call.result(), &u, &l, error);
  unlocked.reset(u);
  locked.reset(l);
  return ok;
}

// Asks the service to unlock `paths` (items or collections), which shows its
// prompt for those still locked; how many are unlocked afterwards.
std::size_t unlock_paths(BoundedCall& call, const Entry& entry, const gchar** paths, GError** error) {
  secret_service_unlock_dbus_paths(entry.proxy.get(), paths, call.cancellable(), BoundedCall::done(),
                                   call.self());
  if (!call.wait()) return give_up(error);
  gchar** unlocked = nullptr;
  secret_service_unlock_dbus_paths_finish(entry.proxy.get(), call.result(), &unlocked, error);
  Paths owned(unlocked);
  return count(owned);
}

// The entry's items of our schema, unlocking what stands in the way of the
// search first. Finding none means the entry is absent only when the
// collection it would be in was open to the search: otherwise a device id
// made on a guess would replace the real one once the keyring is unlocked.
struct Items {
  Paths ours;                 // unlocked, of our schema
  bool stays_locked = false;  // an item that may be ours, or the default collection, stays locked
};

Items find_entry(BoundedCall& call, const Entry& entry, GError** error) {
  Items items;
  Paths unlocked, locked;
  // Ours and open: the usual case, one search.
  if (!search_paths(call, entry, credential_schema(), items.ours, locked, error) || count(items.ours) > 0) {
    return items;
  }
  if (!search_paths(call, entry, nullptr, unlocked, locked, error)) return items;
  if (count(locked) > 0) {
    const auto opened = unlock_paths(call, entry, const_cast<const gchar**>(locked.get()), error);
    if (*error != nullptr) return items;
    items.stays_locked = opened < count(locked);
  } else if (count(unlocked) == 0) {
    secret_service_read_alias_dbus_path(entry.proxy.get(), SECRET_COLLECTION_DEFAULT, call.cancellable(),
                                        BoundedCall::done(), call.self());
    if (!call.wait()) {
      give_up(error);
      return items;
    }
    std::unique_ptr<gchar, decltype(&g_free)> collection(
        secret_service_read_alias_dbus_path_finish(entry.proxy.get(), call.result(), error), &g_free);
    if (*error != nullptr) return items;
    // Unlocking a collection already open asks nothing.
    if (collection != nullptr) {
      const gchar* paths[] = {collection.get(), nullptr};
      const auto opened = unlock_paths(call, entry, paths, error);
      if (*error != nullptr) return items;
      if (opened == 0) {
        items.stays_locked = true;
        return items;
      }
    }
  }
  search_paths(call, entry, credential_schema(), items.ours, locked, error);
  return items;
}

constexpr const char* kStaysLocked = "portachiavi bloccato: sblocco non concesso";

}  // namespace

CredentialStore::Outcome<std::optional<std::string>> SecretCredentialStore::read(const std::string& service,
                                                                                 const std::string& account) {
  using O = Outcome<std::optional<std::string>>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error, true);
  GError* error = nullptr;
  const auto items = find_entry(call, entry, &error);
  if (error != nullptr) {
    const bool refused = call.refused(error);
    return O::failure(Failure::Read, call.error_text(error), refused);
  }
  if (count(items.ours) > 0) {
    secret_service_get_secret_for_dbus_path(entry.proxy.get(), items.ours.get()[0], call.cancellable(),
                                            BoundedCall::done(), call.self());
    if (!call.wait()) return O::failure(Failure::Read, call.error_text(nullptr), true);
    ValuePtr value(secret_service_get_secret_for_dbus_path_finish(entry.proxy.get(), call.result(), &error));
    if (!value) {
      const bool refused = call.refused(error);
      return O::failure(Failure::Read, call.error_text(error), refused);
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return O::success(std::string(bytes, length));
  }
  if (items.stays_locked) return O::failure(Failure::Read, kStaysLocked, true);
  return O::success(std::nullopt);
}

CredentialStore::Outcome<bool> SecretCredentialStore::write(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& text) {
  using O = Outcome<bool>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error, true);
  ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  const std::string label = "Pemo (" + service + "/" + account + ")";
  secret_service_store(entry.proxy.get(), credential_schema(), entry.attributes.get(),
                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), call.cancellable(),
                       BoundedCall::done(), call.self());
  if (!call.wait()) return O::failure(Failure::Write, call.error_text(nullptr), true);
  GError* error = nullptr;
  if (!secret_service_store_finish(entry.proxy.get(), call.result(), &error)) {
    const bool refused = call.refused(error);
    return O::failure(Failure::Write, call.error_text(error), refused);
  }
  return O::success(true);
}

CredentialStore::Outcome<bool> SecretCredentialStore::remove(const std::string& service,
                                                             const std::string& account) {
  using O = Outcome<bool>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error, true);
  GError* error = nullptr;
  const auto items = find_entry(call, entry, &error);
  if (error == nullptr && count(items.ours) == 0 && items.stays_locked) {
    // Still there after a logout would bring the session back.
    return O::failure(Failure::Delete, kStaysLocked, true);
  }
  for (std::size_t i = 0; i < count(items.ours) && error == nullptr; ++i) {
    secret_service_delete_item_dbus_path(entry.proxy.get(), items.ours.get()[i], call.cancellable(),
                                         BoundedCall::done(), call.self());
    if (!call.wait()) return O::failure(Failure::Delete, call.error_text(nullptr), true);
    secret_service_delete_item_dbus_path_finish(entry.proxy.get(), call.result(), &error);
  }
  if (error != nullptr) {
    const bool refused = call.refused(error);
    return O::failure(Failure::Delete, call.error_text(error), refused);
  }
  return O::success(count(items.ours) > 0);
}

}  // namespace pemo
