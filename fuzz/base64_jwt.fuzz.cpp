// The Base64 helpers: strict padded Base64 (update signatures and keys) and
// the unpadded base64url of an access token's payload.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_check.hpp"
#include "platform/update/minisign.hpp"
#include "shell/local_commands.hpp"

using pemo::fuzz::check;

namespace {

constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64url_encode(std::string_view bytes) {
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<std::uint8_t>(c);
    count += 8;
    while (count >= 6) {
      count -= 6;
      out += kUrlAlphabet[(bits >> count) & 0x3F];
    }
  }
  if (count > 0) out += kUrlAlphabet[(bits << (6 - count)) & 0x3F];
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Strict: only the encoder's own output decodes, and everything encodes
  // and decodes back.
  if (const auto decoded = pemo::minisign::base64_decode(text)) {
    check(pemo::minisign::base64_encode(*decoded) == text, "strict Base64 accepts only its own encoding",
          text);
  }
  if (!text.empty()) {
    const auto back = pemo::minisign::base64_decode(pemo::minisign::base64_encode(text));
    check(back && *back == text, "Base64 encodes and decodes back");
  }

  // base64url: any character outside the alphabet refuses the whole text;
  // whole characters give whole bytes.
  const auto url = pemo::decode_base64url_unpadded(text);
  check(url.has_value() == (text.find_first_not_of(kUrlAlphabet) == std::string_view::npos),
        "base64url refuses exactly the characters outside its alphabet", text);
  if (url) check(url->size() == text.size() * 6 / 8, "base64url gives six bits per character");
  const auto url_back = pemo::decode_base64url_unpadded(base64url_encode(text));
  check(url_back && *url_back == text, "base64url encodes and decodes back");

  // The payload of an access token: the e-mail it names comes back out of a
  // token made for it.
  if (const auto email = pemo::email_from_access_token(text)) {
    const std::string payload = nlohmann::json{{"email", *email}}.dump();
    const auto again = pemo::email_from_access_token("h." + base64url_encode(payload) + ".s");
    check(again == email, "the e-mail reads back from a token made for it");
  }
  return 0;
}
