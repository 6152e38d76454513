#pragma once
#include "platform/core/serial_queue.hpp"
#include "platform/credentials/credential_store.hpp"

namespace pemo {

// A credential store whose calls made by a task of `queue` count as that
// task blocking (ThreadSerialQueue::run_blocking): while one waits (a
// keyring prompt), the queue's reads go ahead. Calls from other threads
// pass straight through. Thread-safe as `inner` is. Holds references to
// `inner` and `queue`, which its owner keeps alive longer.
class QueueAwareCredentialStore final : public CredentialStore {
 public:
  QueueAwareCredentialStore(CredentialStore& inner, ThreadSerialQueue& queue)
      : inner_(inner), queue_(queue) {}

  Outcome<std::optional<std::string>> read(const std::string& service, const std::string& account) override;
  Outcome<bool> write(const std::string& service, const std::string& account,
                      const std::string& text) override;
  Outcome<bool> remove(const std::string& service, const std::string& account) override;

 private:
  CredentialStore& inner_;
  ThreadSerialQueue& queue_;
};

}  // namespace pemo
