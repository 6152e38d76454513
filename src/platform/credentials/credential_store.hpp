#pragma once
#include <optional>
#include <string>
#include <utility>

#include "platform/core/result.hpp"

namespace pemo {

// The desktop's credential store: one text per (service, account), kept
// across runs. Every call opens the entry anew and blocks (D-Bus round trips
// on Linux); safe from any thread. The owner (start-up or a test) keeps the
// store alive longer than everything that uses it. Error texts are the
// store's own, without any prefix (callers add theirs), and never contain a
// stored text.
class CredentialStore {
 public:
  enum class Failure {
    Unavailable,  // the entry could not be opened (no store, no bus, ...)
    Read,
    Write,
    Delete,
  };
  struct Error {
    Failure kind;
    std::string text;
    // No usable keyring for the rest of this run: no store to talk to, or
    // its prompt (unlock, new keyring) dismissed or left unanswered. Asking
    // again would only show the same prompt again.
    bool no_keyring = false;
  };
  // Exactly one of `value` and `error` is set.
  template <typename T>
  struct Outcome {
    std::optional<T> value;
    std::optional<Error> error;

    static Outcome success(T v) { return Outcome{std::move(v), std::nullopt}; }
    static Outcome failure(Failure kind, std::string text, bool no_keyring = false) {
      return Outcome{std::nullopt, Error{kind, std::move(text), no_keyring}};
    }
    bool ok() const { return value.has_value(); }
  };

  virtual ~CredentialStore() = default;
  // The stored text as it was written; none (without error) only when the
  // entry is known to be absent: an entry that exists but stays locked is a
  // failure, never an absent entry.
  virtual Outcome<std::optional<std::string>> read(const std::string& service,
                                                   const std::string& account) = 0;
  // Stores the text as given, creating the entry or replacing its text.
  virtual Outcome<bool> write(const std::string& service, const std::string& account,
                              const std::string& text) = 0;
  // Deletes the entry; value false when there was none.
  virtual Outcome<bool> remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace pemo
