/*
 * Answers arguments that do not start the program with the usage text, the version line or an
 * error carrying kUsageExitCode; gives no answer when there are no arguments.
 */
#include "shell/command_line.hpp"

#include "state/app_version.hpp"

namespace pemo {
namespace {

constexpr const char* kUsage =
    "Uso: pemo [--help | --version]\n"
    "Pemo, compagno di benessere digitale: apre la sua finestra e resta nell'area di notifica.\n"
    "Avviato di nuovo mentre è già in esecuzione, mostra la finestra di quello in corso.\n"
    "\n"
    "  --help     mostra questo aiuto ed esce\n"
    "  --version  mostra la versione ed esce\n";

}  // namespace

std::optional<CommandLineAnswer> answer_command_line(const std::vector<std::string>& args) {
  if (args.empty()) return std::nullopt;
  bool help = false;
  for (const auto& arg : args) {
    if (arg == "--help") {
      help = true;
    } else if (arg != "--version") {
      // A lone "-" counts as an unexpected argument, not an option; the first unknown argument
      // answers at once, even after "--help".
      const bool option = arg.size() > 1 && arg[0] == '-';
      return CommandLineAnswer{
          "",
          "pemo: " + std::string(option ? "opzione non riconosciuta: " : "argomento inatteso: ") + arg +
              "\nProva \"pemo --help\" per le opzioni.\n",
          kUsageExitCode};
    }
  }
  // Help wins when both options are given: "--version --help" prints the usage.
  if (help) return CommandLineAnswer{kUsage, "", 0};
  return CommandLineAnswer{std::string("pemo ") + kAppVersion + "\n", "", 0};
}

}  // namespace pemo
