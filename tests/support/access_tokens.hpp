#pragma once
// Access tokens as the backend writes them, for tests that read their claims.
#include <glib.h>

#include <string>
#include <string_view>

namespace pemo::testing {

// Unpadded base64url of `bytes`, as a token's middle part is written.
inline std::string b64url(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

// A token whose payload is the JSON text `claims`; header and signature are
// placeholders (nothing here checks them).
inline std::string access_token_with(std::string_view claims) { return "hdr." + b64url(claims) + ".sig"; }

}  // namespace pemo::testing
