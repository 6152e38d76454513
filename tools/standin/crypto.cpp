/*
 * Wraps OpenSSL's libcrypto in string-in, string-out helpers: random bytes and texts, UUIDs, hex,
 * SHA-256, HMAC-SHA256, a constant-time comparison, unpadded base64url and salted PBKDF2 password
 * hashes. Bytes travel as std::string throughout, so a binary result such as a MAC or a salt can
 * be passed straight to the hex or base64url helpers here. The password pair works as one path:
 * hash_password stores a hex salt, an iteration count and a hex hash, and check_password rebuilds
 * the hash from those three fields and compares it without early exit. Only random_bytes throws,
 * and only when the system's random source fails.
 */
#include "standin/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <charconv>
#include <stdexcept>

namespace pemo::standin {

namespace {

// The count is stored with each hash, so changing it leaves existing hashes checkable with their
// own count.
constexpr int kPasswordIterations = 10'000;  // test accounts only; keeps logins quick

// Hex digits as bytes; a bad digit ends the text there (a damaged data
// file then fails the password check instead of the request).
std::string from_hex(std::string_view hex) {
  std::string out;
  // Digits are read two at a time and an odd trailing digit is dropped, so "0a1" gives the single
  // byte 0x0a.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    unsigned byte = 0;
    const auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
    if (ec != std::errc() || end != hex.data() + i + 2) break;
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

std::string pbkdf2(std::string_view password, std::string_view salt, int iterations) {
  // The derived key is 32 bytes long, the size of one SHA-256 output.
  std::string out(32, '\0');
  PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                    reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                    iterations, EVP_sha256(), static_cast<int>(out.size()),
                    reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

}  // namespace

std::string random_bytes(std::size_t n) {
  std::string out(n, '\0');
  // n == 0 skips the call and returns an empty string.
  if (n > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    // Without randomness no token or code can be made safely.
    throw std::runtime_error("random source unavailable");
  }
  return out;
}

std::string random_text(std::size_t n, std::string_view alphabet) {
  // Rejection sampling keeps every character equally likely.
  const unsigned limit = 256 - 256 % alphabet.size();
  std::string out;
  // Each round draws n fresh bytes and keeps the accepted ones until n characters are collected,
  // so rejected bytes only cost another round.
  while (out.size() < n) {
    for (unsigned char c : random_bytes(n)) {
      // With a 62-character alphabet, 256 % 62 is 8, so limit is 248 and bytes 248 to 255 are
      // thrown away; each of the 62 characters is then hit by exactly 4 of the remaining byte
      // values.
      if (c < limit && out.size() < n) out.push_back(alphabet[c % alphabet.size()]);
    }
  }
  return out;
}

std::string uuid_v4() {
  std::string b = random_bytes(16);
  // Sets the high nibble of byte 6 to 4, the version field of a random UUID.
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  // Sets the top two bits of byte 8 to binary 10, the standard UUID variant.
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  // The 32 hex digits are cut into groups of 8, 4, 4, 4 and 12.
  const std::string hex = to_hex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return to_hex(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::string hmac_sha256(std::string_view key, std::string_view data) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
  return std::string(reinterpret_cast<const char*>(mac), len);
}

bool equal_constant_time(std::string_view a, std::string_view b) {
  // Texts of different lengths return false at once; only equal-length texts get the comparison
  // whose time does not depend on content.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64url_encode(std::string_view bytes) {
  // EVP_EncodeBlock writes padded base64 plus a terminating NUL, hence the extra byte: 5 input
  // bytes need 4*((5+2)/3)+1 = 9, n comes back as 8, and the one trailing '=' is then stripped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::optional<std::string> base64url_decode(std::string_view text) {
  // No base64 text has a length of the form 4k+1, because one leftover character carries only 6
  // bits.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string std_text;
  // '=' is refused like any other character outside the URL alphabet, so padded input is rejected.
  for (char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (plain) {
      std_text.push_back(c);
    } else if (c == '-') {
      std_text.push_back('+');
    } else if (c == '_') {
      std_text.push_back('/');
    } else {
      return std::nullopt;
    }
  }
  // Pads back to a multiple of 4 for EVP_DecodeBlock: a 6-character text gets 2 '=' to make 8,
  // decodes to n = 6, and cutting the 2 padding bytes leaves 4.
  const std::size_t padding = (4 - std_text.size() % 4) % 4;
  std_text.append(padding, '=');
  std::string out(std_text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(std_text.data()),
                                static_cast<int>(std_text.size()));
  // A negative n means the decoder rejected the text.
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

PasswordHash hash_password(std::string_view password) {
  PasswordHash h;
  // A fresh 16-byte salt on each call, so the same password hashes differently each time.
  const std::string salt = random_bytes(16);
  h.salt_hex = to_hex(salt);
  h.iterations = kPasswordIterations;
  h.hash_hex = to_hex(pbkdf2(password, salt, h.iterations));
  return h;
}

bool check_password(const PasswordHash& stored, std::string_view password) {
  // A record with no iteration count or no salt never matches any password.
  if (stored.iterations <= 0 || stored.salt_hex.empty()) return false;
  // The hash is recomputed with the record's own salt and count and compared as lower-case hex
  // text, the form that to_hex writes.
  return equal_constant_time(to_hex(pbkdf2(password, from_hex(stored.salt_hex), stored.iterations)),
                             stored.hash_hex);
}

}  // namespace pemo::standin
