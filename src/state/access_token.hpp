#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace pemo {

// Reading the claims of a backend access token (a JSON Web Token). The
// signature is not checked: the claims only name the user, they authorize
// nothing here. Pure functions; any thread.

// The text claim `name` of the JSON object in the second "."-separated part
// of an access token, read as unpadded base64url; none otherwise.
std::optional<std::string> access_token_claim(std::string_view access_token, std::string_view name);

// The claim "email": the address shown in the settings.
std::optional<std::string> email_from_access_token(std::string_view access_token);

// The claim "sub": the account the token belongs to; none for a token that
// names none.
std::optional<std::string> account_from_access_token(std::string_view access_token);

// Unpadded base64url: four characters give three bytes, two or three final
// ones give one or two bytes, a single final one gives none; leftover bits
// are dropped unchecked. None for any character outside the alphabet ("="
// included).
std::optional<std::string> decode_base64url_unpadded(std::string_view text);

}  // namespace pemo
