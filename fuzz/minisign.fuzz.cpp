// The minisign formats: public-key files (plain and in Base64) and signature
// files. What parses is written again and parses the same; no signature
// verifies with a key the input cannot know.
#include "platform/update/minisign.hpp"

#include <sodium.h>

#include <cstdint>
#include <string>

#include "fuzz_check.hpp"

namespace ms = pemo::minisign;
using pemo::fuzz::check;

namespace {

bool same_key(const ms::PublicKey& a, const ms::PublicKey& b) {
  return a.key_id == b.key_id && a.key == b.key;
}

void check_key_round_trip(const ms::PublicKey& key) {
  const std::string file = ms::format_public_key(key);
  const auto again = ms::parse_public_key(file);
  check(again.ok() && same_key(*again, key), "a written public key reads back the same", file);
  const auto from_base64 = ms::parse_public_key_base64(ms::base64_encode(file));
  check(from_base64.ok() && same_key(*from_base64, key), "the Base64 form reads back the same");
}

// A key made for this run.
const ms::PublicKey& secret_key_public_half() {
  static const ms::PublicKey key = [] {
    check(sodium_init() >= 0, "libsodium");
    ms::PublicKey k;
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
    crypto_sign_keypair(k.key.data(), secret.data());
    randombytes_buf(k.key_id.data(), k.key_id.size());
    return k;
  }();
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const auto key = ms::parse_public_key(text)) check_key_round_trip(*key);
  if (const auto key = ms::parse_public_key_base64(text)) check_key_round_trip(*key);

  const auto sig = ms::parse_signature(text);
  if (!sig) return 0;
  // The reader takes one CR off a line's end, so a comment that itself ends
  // in CR (a line ending in CR CR LF) is read, and checked, as it stands but
  // has no line form of its own.
  if (!sig->trusted_comment.ends_with('\r')) {
    const std::string file = ms::format_signature(*sig, "fuzz");
    const auto again = ms::parse_signature(file);
    check(again.ok() && again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
              again->signature == sig->signature && again->trusted_comment == sig->trusted_comment &&
              again->global_signature == sig->global_signature,
          "a written signature reads back the same", file);
  }

  // Both the key-id check and the signature check refuse it.
  ms::PublicKey key = secret_key_public_half();
  check(!ms::verify(key, *sig, text).ok(), "a signature under an unknown key is refused");
  key.key_id = sig->key_id;
  check(!ms::verify(key, *sig, text).ok(), "a signature under an unknown key is refused");
  return 0;
}
