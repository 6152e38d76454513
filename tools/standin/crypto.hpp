#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Small cryptographic helpers of the stand-in, on OpenSSL's libcrypto.
// Pure functions apart from the system's random source; any thread.
namespace pemo::standin {

// `n` bytes from the operating system's random source.
std::string random_bytes(std::size_t n);
// `n` characters drawn uniformly from `alphabet` (at most 256 characters).
std::string random_text(std::size_t n, std::string_view alphabet);
// A lower-case hyphenated UUID version 4.
std::string uuid_v4();

std::string to_hex(std::string_view bytes);
std::string sha256_hex(std::string_view data);
// Raw 32-byte HMAC-SHA256 of `data` under `key`.
std::string hmac_sha256(std::string_view key, std::string_view data);
// Comparison whose time does not depend on where the texts differ.
bool equal_constant_time(std::string_view a, std::string_view b);

// Base64 with the URL alphabet and no padding (JWT segments).
std::string base64url_encode(std::string_view bytes);
// None when `text` holds a character outside the alphabet or a bad length.
std::optional<std::string> base64url_decode(std::string_view text);

// Salted PBKDF2-HMAC-SHA256, so the data file never holds a password.
struct PasswordHash {
  std::string salt_hex;
  std::string hash_hex;
  int iterations = 0;
};
PasswordHash hash_password(std::string_view password);
bool check_password(const PasswordHash& stored, std::string_view password);

}  // namespace pemo::standin
