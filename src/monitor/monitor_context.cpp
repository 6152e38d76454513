#include "monitor/monitor_context.hpp"

#include <string>

namespace pemo {

// Builds the whole line first, then writes and flushes it with a single insertion.
void write_diagnostic(std::ostream& out, std::string_view text) {
  std::string line = "pemo: ";
  line += text;
  line += '\n';
  out << line << std::flush;
}

}  // namespace pemo
