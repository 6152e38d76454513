#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/core/result.hpp"

// HS256 JSON Web Tokens, the form of the stand-in's access tokens.
// Pure functions; any thread.
namespace pemo::standin {

// The compact token of `claims` signed with `secret`.
std::string sign_jwt(const nlohmann::json& claims, std::string_view secret);

// The claims of a token signed with `secret` whose "exp" (Unix seconds) is
// later than `now_s`; else an error text in the wording of the hosted
// service ("token is expired", "signature is invalid", ...).
Result<nlohmann::json> verify_jwt(std::string_view token, std::string_view secret, std::int64_t now_s);

}  // namespace pemo::standin
