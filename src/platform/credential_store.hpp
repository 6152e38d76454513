#pragma once
#include <optional>
#include <string>

#include "platform/result.hpp"

namespace pemo {

// The desktop's credential store: one text per (service, account).
// Calls block (D-Bus round trips); safe from any thread. Error texts are the
// store's own text, without any prefix (callers add theirs).
class CredentialStore {
 public:
  enum class Failure { Unavailable, Read, Write, Delete };
  struct Error {
    Failure kind;
    std::string text;
  };
  template <typename T>
  struct Outcome {
    std::optional<T> value;  // set on success
    std::optional<Error> error;
  };

  virtual ~CredentialStore() = default;
  // The stored text; none (without error) when the entry is absent.
  virtual Outcome<std::optional<std::string>> read(const std::string& service,
                                                   const std::string& account) = 0;
  // Stores the text as given, replacing any earlier one.
  virtual Outcome<bool> write(const std::string& service, const std::string& account,
                              const std::string& text) = 0;
  // Deletes the entry; value false when there was none.
  virtual Outcome<bool> remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace pemo
