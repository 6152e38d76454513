/*
 * Text helpers shared by the configuration, session and backend code: a blank test over decoded
 * UTF-8, a JSON string escaper, a lenient member getter, a strict two-pass JSON reader and a float
 * formatter. parse_json_text first runs StrictChecker as a SAX handler over the text; it builds
 * nothing but stops on a syntax error, nesting that is too deep or a repeated listed key. The text
 * is parsed again into a value only when that first pass succeeds, and the checker's own text
 * becomes the error.
 */
#include "state/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <set>

namespace pemo {

namespace {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the UTF-8 sequence at `i`, advancing it; none for a malformed one.
std::optional<char32_t> next_code_point(std::string_view s, std::size_t& i) {
  // The lead byte sets the length and its payload bits, and each continuation byte must match
  // 10xxxxxx and adds six bits: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length;
  char32_t c;
  if (lead < 0x80) {
    length = 1, c = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is malformed.
  if (i + length > s.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (b & 0x3F);
  }
  i += length;
  return c;
}

// Each open object or array adds one level, and the container that reaches this count is rejected,
// so at most 127 containers can nest.
constexpr int kMaxDepth = 128;

// First pass over the text: syntax, depth and duplicate keys, without
// building anything.
class StrictChecker final : public nlohmann::json_sax<nlohmann::json> {
 public:
  StrictChecker(std::span<const std::string_view> unique_keys, int unique_keys_depth)
      : unique_keys_(unique_keys), unique_depth_(unique_keys_depth) {}

  const std::optional<std::string>& error() const { return error_; }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (!enter()) return false;
    // Clearing here gives each object at the checked level its own set of seen keys.
    if (depth_ == unique_depth_) seen_.clear();  // each object at that level counts alone
    return true;
  }
  bool end_object() override { return leave(); }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return leave(); }

  bool key(string_t& key) override {
    // A key sits at its object's depth, so depth 1 checks the top-level object only; with "a"
    // listed, {"a":1,"a":2} gives "duplicate field `a`".
    if (depth_ != unique_depth_) return true;
    if (std::find(unique_keys_.begin(), unique_keys_.end(), key) == unique_keys_.end()) return true;
    if (!seen_.insert(key).second) {
      error_ = "duplicate field `" + key + "`";
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::json::exception& ex) override {
    std::string text = ex.what();
    // "[json.exception.parse_error.101] " names the library, not the problem.
    if (const auto close = text.find("] ");
        !text.empty() && text.front() == '[' && close != std::string::npos) {
      text.erase(0, close + 2);
    }
    // The reader quotes the bytes it was reading, which may be part of a
    // token: keep them out of every message.
    const std::string quoted = "; last read: '" + last_token + "'";
    if (const auto at = text.find(quoted); at != std::string::npos) text.erase(at, quoted.size());
    error_ = std::move(text);
    return false;
  }

 private:
  bool enter() {
    // Returning false makes sax_parse stop and return false, with error_ already set.
    if (++depth_ >= kMaxDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    return true;
  }
  bool leave() {
    --depth_;
    return true;
  }

  std::span<const std::string_view> unique_keys_;
  int unique_depth_;
  std::set<std::string, std::less<>> seen_;
  int depth_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

bool is_blank(std::string_view text) {
  // Empty text is blank; a single malformed byte makes the text not blank.
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = next_code_point(text, i);
    if (!c || !is_white_space(*c)) return false;
  }
  return true;
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          char escaped[7];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
          out += escaped;
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

std::string json_string_member(const nlohmann::json& value, const char* key) {
  // A non-object value, a missing member and a non-string member all give an empty text, the same
  // as an empty stored string.
  if (!value.is_object()) return {};
  const auto it = value.find(key);
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Result<nlohmann::json> parse_json_text(std::string_view text, std::span<const std::string_view> unique_keys,
                                       int unique_keys_depth) {
  using R = Result<nlohmann::json>;
  // The reader would skip a byte-order mark on its own.
  if (text.starts_with("\xEF\xBB\xBF")) return R::error("byte-order mark at line 1, column 1");
  StrictChecker checker(unique_keys, unique_keys_depth);
  const char* begin = text.data();
  const char* end = begin + text.size();
  // The final true makes anything but white space after the value an error. When the parse fails
  // without a checker text, "invalid JSON" is used.
  if (!nlohmann::json::sax_parse(begin, end, &checker, nlohmann::json::input_format_t::json, true)) {
    return R::error(checker.error().value_or("invalid JSON"));
  }
  // Exceptions are off, so a failure shows up as a discarded value rather than a throw.
  auto value = nlohmann::json::parse(begin, end, nullptr, false);
  if (value.is_discarded()) return R::error("invalid JSON");
  return value;
}

std::string json_float_text(double value) {
  // JSON has no NaN or infinity, so both are written as null.
  if (!std::isfinite(value)) return "null";
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value);
  std::string text(buf.data(), ec == std::errc() ? end : buf.data());
  // to_chars gives the shortest text that reads back the same value, so 1.0 becomes "1" and then
  // "1.0", while 1e21 becomes "1e+21" and is kept as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace pemo
