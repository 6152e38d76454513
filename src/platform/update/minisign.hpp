#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

namespace pemo::minisign {

// The minisign file formats and signature check (Ed25519 through libsodium).
// Pure functions; any thread. Error texts are Italian and name what is wrong
// without echoing the input.

using KeyId = std::array<std::uint8_t, 8>;
using PublicKeyBytes = std::array<std::uint8_t, 32>;
using SignatureBytes = std::array<std::uint8_t, 64>;

inline constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
inline constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm tags: "Ed" signs the file itself (legacy), "ED" signs its
// BLAKE2b-512 hash (prehashed, what minisign writes by default).
inline constexpr std::string_view kLegacyAlg = "Ed";
inline constexpr std::string_view kPrehashedAlg = "ED";

struct PublicKey {
  KeyId key_id{};
  PublicKeyBytes key{};
};

struct Signature {
  bool prehashed = true;
  KeyId key_id{};
  SignatureBytes signature{};         // over the file (or its hash)
  std::string trusted_comment;        // without its prefix
  SignatureBytes global_signature{};  // over `signature` followed by `trusted_comment`
};

// Standard Base64 with padding; decoding is strict (the whole text, no white
// space). None when the text is not Base64.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

// The key id as minisign prints it: the 8 bytes read as a little-endian
// number, 16 upper-case hexadecimal digits.
std::string key_id_hex(const KeyId& id);

// A public-key file: an "untrusted comment: " line and the key line, or the
// key line alone. Line ends may be "\n" or "\r\n".
Result<PublicKey> parse_public_key(std::string_view text);
// The same, from the Base64 of the whole file (how the updater's key is set).
Result<PublicKey> parse_public_key_base64(std::string_view text);
// The two-line public-key file that `parse_public_key` reads.
std::string format_public_key(const PublicKey& key);

// A signature file: untrusted comment, signature line, trusted comment,
// global signature line.
Result<Signature> parse_signature(std::string_view text);
std::string format_signature(const Signature& sig, std::string_view untrusted_comment);

// The value of the field `name` in a trusted comment made of tab-separated
// "name:value" fields ("timestamp:1700000000\tfile:pemo\tversion:1.12.0");
// none when the field is absent or appears more than once.
std::optional<std::string_view> trusted_comment_field(std::string_view comment, std::string_view name);
// The field through which a release's signature names the version it is for.
inline constexpr std::string_view kVersionField = "version";

// Accepts `data` only when the key ids match and both the signature over
// the data and the global signature over the trusted comment verify.
Status verify(const PublicKey& key, const Signature& sig, std::string_view data);
// The same for the whole content of the open file `fd` (not owned), read
// with pread, so the file offset stays put: a prehashed signature streams
// the file through the hash in 64 KiB pieces; a legacy one maps the file,
// since Ed25519 needs the whole message at once. Blocks on the disk.
Status verify_file(const PublicKey& key, const Signature& sig, int fd);

// BLAKE2b-512 of `data`: what a prehashed signature signs.
std::array<std::uint8_t, 64> prehash(std::string_view data);

}  // namespace pemo::minisign
