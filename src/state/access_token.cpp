/*
 * Reads text claims from the payload of a JSON Web Token. decode_base64url_unpadded turns
 * characters into bytes through a bit accumulator; access_token_claim takes the part between the
 * first and second dots, decodes it, parses it as JSON and reads one text member. Any step that
 * fails gives none.
 */
#include "state/access_token.hpp"

#include <cstdint>

#include "state/text.hpp"

namespace pemo {

namespace {

// Value of one base64url character, or -1.
int base64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

}  // namespace

std::optional<std::string> decode_base64url_unpadded(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = base64url_value(c);
    if (v < 0) return std::nullopt;
    // Worked example: "TQ" gives 19 then 16, so bits = 19<<6|16 = 1232 and count 12; the byte
    // (1232>>4)&0xFF = 77 ('M') is emitted and 4 bits remain. Higher bits of the unsigned register
    // wrap away and are never read.
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // At most 6 bits are left over (a single final character, or the low bits
  // of two or three); they are dropped.
  return out;
}

std::optional<std::string> access_token_claim(std::string_view access_token, std::string_view name) {
  const auto first_dot = access_token.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  std::string_view payload = access_token.substr(first_dot + 1);
  // The payload ends at the next dot, or at the end of the text when there is none.
  payload = payload.substr(0, payload.find('.'));
  const auto bytes = decode_base64url_unpadded(payload);
  if (!bytes) return std::nullopt;
  const auto value = parse_json_text(*bytes);
  if (!value || !value->is_object()) return std::nullopt;
  const auto it = value->find(name);
  if (it == value->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> email_from_access_token(std::string_view access_token) {
  return access_token_claim(access_token, "email");
}

std::optional<std::string> account_from_access_token(std::string_view access_token) {
  return access_token_claim(access_token, "sub");
}

}  // namespace pemo
