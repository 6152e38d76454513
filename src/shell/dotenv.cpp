/*
 * Finds a ".env" file by walking up from a directory and feeds its KEY=VALUE pairs to a setter.
 * The Parser walks the text once with a single cursor and stops at the first line it cannot parse,
 * keeping the pairs it read before that line. find_dotenv picks the file and load_dotenv reads and
 * parses it. load_process_dotenv applies the result to the process environment without overwriting
 * variables that are already set.
 */
#include "shell/dotenv.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace pemo {
namespace {

// '\r' counts as a space, so CRLF line endings are dropped after keys, values and comments.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool key_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// A key starts with a letter or '_' and may then also contain digits and '.', so "a.b_1" is a key,
// while a line starting "1A" ends loading.
bool key_char(char c) { return key_start(c) || (c >= '0' && c <= '9') || c == '.'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Each turn begins at the start of a line. Blank and comment lines are skipped, and a successful
  // entry() consumes its whole line, or several lines for a quoted value. Duplicate keys are all
  // returned, in file order.
  EnvPairs run() {
    EnvPairs out;
    while (pos_ < s_.size()) {
      skip_spaces();
      if (at_end_of_line()) {
        next_line();
        continue;
      }
      if (s_[pos_] == '#') {
        skip_to_eol();
        next_line();
        continue;
      }
      auto pair = entry();
      if (!pair) break;  // the first bad line ends loading
      out.push_back(std::move(*pair));
    }
    return out;
  }

 private:
  bool at_end_of_line() const { return pos_ >= s_.size() || s_[pos_] == '\n'; }
  void skip_spaces() {
    while (pos_ < s_.size() && is_space(s_[pos_])) ++pos_;
  }
  void skip_to_eol() {
    while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
  }
  void next_line() {
    if (pos_ < s_.size() && s_[pos_] == '\n') ++pos_;
  }

  std::optional<std::pair<std::string, std::string>> entry() {
    // "export" must be followed by a space or tab, so a key such as "exported" is read as a plain
    // key.
    if (s_.substr(pos_, 7) == "export " || s_.substr(pos_, 7) == "export\t") {
      pos_ += 7;
      skip_spaces();
    }
    if (pos_ >= s_.size() || !key_start(s_[pos_])) return std::nullopt;
    const size_t key_begin = pos_;
    while (pos_ < s_.size() && key_char(s_[pos_])) ++pos_;
    std::string key(s_.substr(key_begin, pos_ - key_begin));
    skip_spaces();
    if (pos_ >= s_.size() || s_[pos_] != '=') return std::nullopt;
    ++pos_;
    skip_spaces();
    auto value = this->value();
    if (!value) return std::nullopt;
    // Only spaces or a comment may follow a value on its line.
    skip_spaces();
    if (pos_ < s_.size() && s_[pos_] == '#') skip_to_eol();
    // Example: A="x" y fails here, because y remains after the closing quote.
    if (!at_end_of_line()) return std::nullopt;
    next_line();
    return std::make_pair(std::move(key), std::move(*value));
  }

  std::optional<std::string> value() {
    if (pos_ < s_.size() && s_[pos_] == '\'') return single_quoted();
    if (pos_ < s_.size() && s_[pos_] == '"') return double_quoted();
    const size_t begin = pos_;
    while (pos_ < s_.size() && s_[pos_] != '\n') {
      // A '#' starts a comment only after a space or tab: "A=b#c" gives "b#c", while "A=b #c"
      // gives "b", because trailing spaces are trimmed below.
      if (s_[pos_] == '#' && pos_ > begin && is_space(s_[pos_ - 1])) break;
      // A quote inside an unquoted value makes the line bad.
      if (s_[pos_] == '\'' || s_[pos_] == '"') return std::nullopt;
      ++pos_;
    }
    size_t end = pos_;
    while (end > begin && is_space(s_[end - 1])) --end;
    return std::string(s_.substr(begin, end - begin));
  }

  std::optional<std::string> single_quoted() {
    // Single-quoted text has no escapes and may span lines, because the search for the closing
    // quote crosses newlines.
    const size_t close = s_.find('\'', pos_ + 1);
    if (close == std::string_view::npos) return std::nullopt;
    std::string v(s_.substr(pos_ + 1, close - pos_ - 1));
    pos_ = close + 1;
    return v;
  }

  std::optional<std::string> double_quoted() {
    std::string v;
    for (size_t i = pos_ + 1; i < s_.size(); ++i) {
      const char c = s_[i];
      if (c == '"') {
        pos_ = i + 1;
        return v;
      }
      if (c != '\\') {
        v.push_back(c);
        continue;
      }
      // A trailing backslash, or a backslash followed by anything other than n, t, r, ", \, $ or
      // ', fails the line; for example A="a\x" ends loading.
      if (++i >= s_.size()) return std::nullopt;
      switch (s_[i]) {
        case 'n':
          v.push_back('\n');
          break;
        case 't':
          v.push_back('\t');
          break;
        case 'r':
          v.push_back('\r');
          break;
        case '"':
          v.push_back('"');
          break;
        case '\\':
          v.push_back('\\');
          break;
        case '$':
          v.push_back('$');
          break;
        case '\'':
          v.push_back('\'');
          break;
        default:
          return std::nullopt;
      }
    }
    return std::nullopt;  // unterminated
  }

  std::string_view s_;
  size_t pos_ = 0;
};

}  // namespace

EnvPairs parse_dotenv(std::string_view text) { return Parser(text).run(); }

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::error_code ec;
  std::filesystem::path dir = start;
  while (true) {
    const auto candidate = dir / ".env";
    // An error from the filesystem query counts as "not here", and the walk moves on to the
    // parent.
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    // Stops at the root, where a path is its own parent, and at a relative path's first component,
    // which has no parent.
    if (!dir.has_parent_path() || dir.parent_path() == dir) return std::nullopt;
    dir = dir.parent_path();
  }
}

void load_dotenv(const std::filesystem::path& start,
                 const std::function<void(const std::string&, const std::string&)>& set_if_absent) {
  const auto file = find_dotenv(start);
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A read error drops the whole file rather than applying part of it.
  if (in.bad()) return;
  for (const auto& [key, value] : parse_dotenv(text)) set_if_absent(key, value);
}

void load_process_dotenv() {
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return;
  // setenv with overwrite 0 keeps variables that are already set, so the real environment wins,
  // and for a key listed twice the first line wins.
  load_dotenv(cwd, [](const std::string& k, const std::string& v) { ::setenv(k.c_str(), v.c_str(), 0); });
}

}  // namespace pemo
