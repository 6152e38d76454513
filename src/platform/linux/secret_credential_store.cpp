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

// Whether an item of the entry exists but stays locked: a lookup gives no
// value then, as for an absent entry, when the user dismissed the unlock
// prompt. Asks nothing of the user.
bool entry_is_locked(BoundedCall& call, const Entry& entry, GError** error) {
  secret_service_search(entry.proxy.get(), credential_schema(), entry.attributes.get(), SECRET_SEARCH_ALL,
                        call.cancellable(), BoundedCall::done(), call.self());
  if (!call.wait()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "abbandonata");
    return false;
  }
  GList* items = secret_service_search_finish(entry.proxy.get(), call.result(), error);
  bool locked = false;
  for (GList* it = items; it != nullptr; it = it->next) {
    if (secret_item_get_locked(SECRET_ITEM(it->data))) locked = true;
  }
  g_list_free_full(items, g_object_unref);
  return locked;
}

}  // namespace

CredentialStore::Outcome<std::optional<std::string>> SecretCredentialStore::read(const std::string& service,
                                                                                 const std::string& account) {
  using O = Outcome<std::optional<std::string>>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  secret_service_lookup(entry.proxy.get(), credential_schema(), entry.attributes.get(), call.cancellable(),
                        BoundedCall::done(), call.self());
  if (!call.wait()) return O::failure(Failure::Read, call.error_text(nullptr));
  GError* error = nullptr;
  ValuePtr value(secret_service_lookup_finish(entry.proxy.get(), call.result(), &error));
  if (error != nullptr) return O::failure(Failure::Read, call.error_text(error));
  if (!value) {
    // No value and no error: no such item (or no default collection yet),
    // unless the item is there and still locked.
    const bool locked = entry_is_locked(call, entry, &error);
    if (error != nullptr) return O::failure(Failure::Read, call.error_text(error));
    if (locked) return O::failure(Failure::Read, "portachiavi bloccato: sblocco non concesso");
    return O::success(std::nullopt);
  }
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return O::success(std::string(bytes, length));
}

CredentialStore::Outcome<bool> SecretCredentialStore::write(const std::string& service,
                                                            const std::string& account,
                                                            const std::string& text) {
  using O = Outcome<bool>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain"));
  const std::string label = "Pemo (" + service + "/" + account + ")";
  secret_service_store(entry.proxy.get(), credential_schema(), entry.attributes.get(),
                       SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(), call.cancellable(),
                       BoundedCall::done(), call.self());
  if (!call.wait()) return O::failure(Failure::Write, call.error_text(nullptr));
  GError* error = nullptr;
  if (!secret_service_store_finish(entry.proxy.get(), call.result(), &error)) {
    return O::failure(Failure::Write, call.error_text(error));
  }
  return O::success(true);
}

CredentialStore::Outcome<bool> SecretCredentialStore::remove(const std::string& service,
                                                             const std::string& account) {
  using O = Outcome<bool>;
  BoundedCall call(timeout_ms_);
  const auto entry = open_entry(call, service, account);
  if (!entry.proxy) return O::failure(Failure::Unavailable, entry.open_error);
  secret_service_clear(entry.proxy.get(), credential_schema(), entry.attributes.get(), call.cancellable(),
                       BoundedCall::done(), call.self());
  if (!call.wait()) return O::failure(Failure::Delete, call.error_text(nullptr));
  GError* error = nullptr;
  const gboolean removed = secret_service_clear_finish(entry.proxy.get(), call.result(), &error);
  if (error != nullptr) return O::failure(Failure::Delete, call.error_text(error));
  // FALSE without an error: nothing matched.
  return O::success(removed != FALSE);
}

}  // namespace pemo
