#pragma once
// What the fuzz targets share: a check that stops the run with a message, a
// folder for files, and the token texts that inputs mention as "$A" / "$R" so
// that a target can tell whether an error text repeats any part of a token.
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace pemo::fuzz {

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n%.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

// A folder of the whole run for targets that write files; removed when the
// run ends without a finding.
inline const std::string& run_folder() {
  static std::string folder;
  static const bool made = [] {
    // Memory-backed where there is one: every write is flushed to disk.
    std::error_code ec;
    const auto base = std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                                    : std::filesystem::temp_directory_path();
    folder = (base / "pemo-fuzz.XXXXXX").string();
    check(mkdtemp(folder.data()) != nullptr, "temporary folder");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(folder, ec);
    });
    return true;
  }();
  (void)made;
  return folder;
}

// Look like tokens, and no message of the program could hold a piece of them.
inline constexpr std::string_view kAccessToken = "eyJhbGciOiJIUzI1NiJ9.Zq7Xw3Kp9Vt2Lm8R.Qs4Nf6Hd1Jy5Bc0W";
inline constexpr std::string_view kRefreshToken = "rT9vKx2Wq7Lp4Zm1Nc8B";

// The input with every "$A" replaced by the access token and every "$R" by
// the refresh token.
inline std::string with_tokens(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 64);
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '$' && i + 1 < input.size() && (input[i + 1] == 'A' || input[i + 1] == 'R')) {
      out += input[i + 1] == 'A' ? kAccessToken : kRefreshToken;
      ++i;
    } else {
      out += input[i];
    }
  }
  return out;
}

// Whether `text` holds any 8 consecutive characters of `token`.
inline bool holds_part_of(std::string_view text, std::string_view token) {
  constexpr std::size_t kPiece = 8;
  if (token.size() < kPiece) return text.find(token) != std::string_view::npos;
  for (std::size_t i = 0; i + kPiece <= token.size(); ++i) {
    if (text.find(token.substr(i, kPiece)) != std::string_view::npos) return true;
  }
  return false;
}

inline void check_no_token(std::string_view text, const char* where) {
  check(!holds_part_of(text, kAccessToken) && !holds_part_of(text, kRefreshToken), where, text);
}

}  // namespace pemo::fuzz
