// The checker's command line: what to check, against which set, and how to
// print the results. Parsing only; nothing is checked or read here.
#ifndef VURN_TOOLS_CLI_COMMAND_LINE_H_
#define VURN_TOOLS_CLI_COMMAND_LINE_H_

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vurn::tools {

inline constexpr const char* CLI_PROGRAM = "vurn-keywords";

struct CliOptions {
  std::string filter;
  std::optional<std::string> set_version;  // nullopt: the latest
  bool quiet = false;              // print nothing, stop at the first match
  bool matches = false;            // print only the matching texts
  bool explain = false;  // say which keyword matched, or why a check failed
  std::vector<std::string> texts;  // TEXT arguments, checked first
  std::vector<std::string> files;  // then each line of these; "-" is stdin
};

// What the command line asks for. Help and Version have been printed to
// `out` already; Usage has printed its one-line reason and the hint to `err`.
enum class CliRequest { Check, Help, Version, Usage };

CliRequest parse_command_line(int argc, const char* const* argv,
                              CliOptions& options, std::ostream& out,
                              std::ostream& err);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_CLI_COMMAND_LINE_H_
