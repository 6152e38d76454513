/*
 * Implements minisign's signing side on libsodium: Ed25519 key generation, the unencrypted
 * secret-key file with its BLAKE2b checksum, and signatures carrying a trusted comment. Each
 * public entry point calls ensure_sodium first, so callers need no setup call. A key from
 * generate_key can be written by format_secret_key and read back by parse_secret_key, which checks
 * the layout and the checksum before returning it. sign then yields both the data signature and
 * the global signature over signature plus trusted comment.
 */
#include "signer.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

namespace pemo::minisign {
namespace {

// Layout of the secret-key file's key line.
constexpr std::string_view kNoKdf{"\0\0", 2};
constexpr std::string_view kChecksumAlg = "B2";
constexpr std::size_t kKdfParamsBytes = 32 + 8 + 8;  // salt, ops limit, memory limit: unused without a KDF
// The decoded key line is 2+2+2+48+8+64+32 = 158 bytes, in the order signature algorithm, KDF
// algorithm, checksum algorithm, KDF parameters, key id, secret key, checksum; parse_secret_key
// rejects any other length.
constexpr std::size_t kSecretLineBytes = 2 + 2 + 2 + kKdfParamsBytes + 8 + 64 + 32;

void ensure_sodium() {
  // sodium_init returns 1 when already initialised, so repeated calls are harmless; only a
  // negative result aborts, since no key or signature operation can run without it.
  if (sodium_init() < 0) std::abort();
}

template <std::size_t N>
std::string_view as_text(const std::array<std::uint8_t, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// Unkeyed BLAKE2b-256 over signature algorithm, key id and secret key; format_secret_key stores it
// and parse_secret_key recomputes it to detect a damaged key line.
std::array<std::uint8_t, 32> checksum(const SecretKey& key) {
  std::string input(kLegacyAlg);
  input += as_text(key.key_id);
  input += as_text(key.secret);
  std::array<std::uint8_t, 32> out{};
  crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(input.data()),
                     input.size(), nullptr, 0);
  return out;
}

std::array<std::uint8_t, 64> sign_bytes(const SecretKey& key, std::string_view message) {
  std::array<std::uint8_t, 64> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size(), key.secret.data());
  return sig;
}

}  // namespace

SecretKey generate_key() {
  ensure_sodium();
  SecretKey key;
  std::array<std::uint8_t, 32> pk{};
  // The public key is discarded: libsodium's 64-byte secret key already ends with it, and
  // public_key_of recovers it from there.
  crypto_sign_keypair(pk.data(), key.secret.data());
  randombytes_buf(key.key_id.data(), key.key_id.size());
  return key;
}

PublicKey public_key_of(const SecretKey& key) {
  ensure_sodium();
  PublicKey pub;
  pub.key_id = key.key_id;
  crypto_sign_ed25519_sk_to_pk(pub.key.data(), key.secret.data());
  return pub;
}

std::string format_secret_key(const SecretKey& key) {
  ensure_sodium();
  std::string line(kLegacyAlg);
  line += kNoKdf;
  line += kChecksumAlg;
  // The 48 KDF parameter bytes stay zero because kNoKdf marks the key as unencrypted.
  line.append(kKdfParamsBytes, '\0');
  line += as_text(key.key_id);
  line += as_text(key.secret);
  line += as_text(checksum(key));
  return std::string(kUntrustedPrefix) + "minisign secret key (unencrypted)\n" + base64_encode(line) + "\n";
}

Result<SecretKey> parse_secret_key(std::string_view text) {
  ensure_sodium();
  const auto nl = text.find('\n');
  if (text.substr(0, kUntrustedPrefix.size()) != kUntrustedPrefix || nl == std::string_view::npos) {
    return Result<SecretKey>::error("non è un file di chiave segreta minisign");
  }
  // Only the text after the first newline is decoded; trailing CR and LF are stripped so a file
  // with CRLF line ends parses too.
  std::string_view line = text.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  const auto bytes = base64_decode(line);
  if (!bytes || bytes->size() != kSecretLineBytes || bytes->substr(0, 2) != kLegacyAlg ||
      bytes->substr(4, 2) != kChecksumAlg) {
    return Result<SecretKey>::error("non è un file di chiave segreta minisign");
  }
  if (bytes->substr(2, 2) != kNoKdf) {
    return Result<SecretKey>::error("la chiave segreta è cifrata con una password: non supportata");
  }
  SecretKey key;
  // rest begins after the 54 header bytes: key id at offsets 0–7, secret key at 8–71, checksum at
  // 72–103.
  std::string_view rest = std::string_view(*bytes).substr(6 + kKdfParamsBytes);
  std::copy_n(rest.data(), 8, reinterpret_cast<char*>(key.key_id.data()));
  std::copy_n(rest.data() + 8, 64, reinterpret_cast<char*>(key.secret.data()));
  if (as_text(checksum(key)) != rest.substr(72, 32)) {
    return Result<SecretKey>::error("chiave segreta danneggiata: checksum errato");
  }
  return key;
}

std::string release_trusted_comment(std::int64_t unix_seconds, std::string_view file_name,
                                    std::string_view version) {
  return "timestamp:" + std::to_string(unix_seconds) + "\tfile:" + std::string(file_name) + "\t" +
         std::string(kVersionField) + ":" + std::string(version);
}

Signature sign(const SecretKey& key, std::string_view data, std::string trusted_comment, bool prehashed) {
  ensure_sodium();
  Signature sig;
  sig.prehashed = prehashed;
  sig.key_id = key.key_id;
  if (prehashed) {
    const auto hash = prehash(data);
    // In prehashed mode the Ed25519 signature covers prehash(data), not the data itself.
    sig.signature = sign_bytes(key, as_text(hash));
  } else {
    sig.signature = sign_bytes(key, data);
  }
  sig.trusted_comment = std::move(trusted_comment);
  // The global signature covers the data signature followed by the trusted comment, so neither can
  // be swapped without breaking it.
  std::string global(as_text(sig.signature));
  global += sig.trusted_comment;
  sig.global_signature = sign_bytes(key, global);
  return sig;
}

}  // namespace pemo::minisign
