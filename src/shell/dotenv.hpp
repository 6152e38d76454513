#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pemo {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// Parses ".env" text: KEY=VALUE lines, optional "export ", "#" comments,
// single-quoted (literal) and double-quoted (escapes, may span lines) values.
// Returns the pairs before the first line that cannot be parsed. Pure.
EnvPairs parse_dotenv(std::string_view text);

// The first ".env" file in `start` or one of its parents, if any.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start);

// Loads the nearest ".env" from `start` upwards into the environment through
// `set_if_absent` (which must keep variables that already exist). Missing,
// unreadable or malformed files are ignored silently. Main thread, start-up.
void load_dotenv(const std::filesystem::path& start,
                 const std::function<void(const std::string&, const std::string&)>& set_if_absent);

// load_dotenv on the working directory into the process environment.
void load_process_dotenv();

}  // namespace pemo
