#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"
#include "platform/update/minisign.hpp"

namespace pemo::minisign {

// The signing half of minisign, for release tooling and tests only: the
// program itself never holds a secret key.

struct SecretKey {
  KeyId key_id{};
  std::array<std::uint8_t, 64> secret{};  // libsodium's Ed25519 secret key (seed + public key)
};

// A fresh key pair with a random key id.
SecretKey generate_key();
PublicKey public_key_of(const SecretKey& key);

// minisign's secret-key file, unencrypted (as `minisign -G -W` writes it).
std::string format_secret_key(const SecretKey& key);
Result<SecretKey> parse_secret_key(std::string_view text);

// The trusted comment of a release: "timestamp:SECONDS\tfile:NAME\tversion:VERSION".
std::string release_trusted_comment(std::int64_t unix_seconds, std::string_view file_name,
                                    std::string_view version);

// Signs `data`; `trusted_comment` is signed too (one line, no line end).
Signature sign(const SecretKey& key, std::string_view data, std::string trusted_comment,
               bool prehashed = true);

}  // namespace pemo::minisign
