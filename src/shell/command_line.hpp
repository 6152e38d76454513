#pragma once
#include <optional>
#include <string>
#include <vector>

namespace pemo {

// What a command line that does not start the program answers: the text for
// standard output, the text for standard error and the exit code.
struct CommandLineAnswer {
  std::string out;
  std::string err;
  int exit_code = 0;
};

// Exit code of a command line the program does not understand.
inline constexpr int kUsageExitCode = 2;

// The answer to the program's arguments (without the program name), or none
// when they ask for the program itself (no arguments). "--help" and
// "--version" answer at once; anything else is refused. Pure.
std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args);

}  // namespace pemo
