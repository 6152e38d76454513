/*
 * Builds and checks compact HS256 tokens: a fixed header and the claims are JSON, each
 * base64url-encoded and joined by a dot, followed by the base64url HMAC-SHA256 of those first two
 * segments under the secret. verify_jwt checks the shape, the header's algorithm and the signature
 * before it reads the claims, and then requires a numeric expiry later than the given time.
 */
#include "standin/jwt.hpp"

#include <optional>

#include "standin/crypto.hpp"

namespace pemo::standin {

namespace {

std::optional<nlohmann::json> decode_segment(std::string_view segment) {
  const auto bytes = base64url_decode(segment);
  if (!bytes) return std::nullopt;
  // Parses without exceptions; anything but a JSON object counts as malformed.
  auto value = nlohmann::json::parse(*bytes, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

std::string sign_jwt(const nlohmann::json& claims, std::string_view secret) {
  const nlohmann::json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  std::string signing_input = base64url_encode(header.dump()) + "." + base64url_encode(claims.dump());
  const std::string signature = base64url_encode(hmac_sha256(secret, signing_input));
  return signing_input + "." + signature;
}

Result<nlohmann::json> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now_s) {
  using R = Result<nlohmann::json>;
  const auto first = token.find('.');
  const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  // Exactly two dots are required, so "a.b" and "a.b.c.d" are both malformed.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return R::error("token is malformed");
  }
  const auto header = decode_segment(token.substr(0, first));
  if (!header) return R::error("token is malformed");
  // Only the one algorithm we sign with: "none" or RS256 tokens are refused.
  const auto alg = header->find("alg");
  if (alg == header->end() || *alg != "HS256") return R::error("signing method is not HS256");
  const auto signature = base64url_decode(token.substr(second + 1));
  // The MAC is checked against the first two segments as sent, not re-encoded, so any change to
  // their text breaks it.
  if (!signature || !equal_constant_time(*signature, hmac_sha256(secret, token.substr(0, second)))) {
    return R::error("signature is invalid");
  }
  auto claims = decode_segment(token.substr(first + 1, second - first - 1));
  if (!claims) return R::error("token is malformed");
  const auto exp = claims->find("exp");
  if (exp == claims->end() || !exp->is_number()) return R::error("token has no expiry");
  // An expiry equal to now already counts as expired: exp 100 with now_s 100 fails.
  if (exp->get<double>() <= static_cast<double>(now_s)) return R::error("token is expired");
  return R(std::move(*claims));
}

}  // namespace pemo::standin
