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
  bool quiet = false;    // print nothing, stop at the first match
  bool matches = false;  // print only the matching texts
  bool count = false;    // print only how many texts matched
  bool explain = false;  // say which keyword matched, or why a check failed
  bool line_buffered = false;  // flush the results after every line
  bool verbose = false;        // one line per hop of every refresh
  // Stop after this many matching texts; nullopt: no limit.
  std::optional<unsigned long long> max_count;
  // After a refresh error, how long the remaining texts get that error
  // without a new request; 0: every text asks again.
  unsigned long long retry_after_seconds = 5;
  // Keyword-set documents to check instead of texts; "-" is stdin.
  std::vector<std::string> check_sets;
  std::vector<std::string> texts;  // TEXT arguments, checked first
  std::vector<std::string> files;  // then each line of these; "-" is stdin
};

// What the command line asks for. Help and Version have been printed to
// `out` already; CheckSets asks for --check-set; Usage has printed its one-line
// reason and the hint to `err`.
enum class CliRequest { Check, CheckSets, Help, Version, Usage };

CliRequest parse_command_line(int argc, const char* const* argv,
                              CliOptions& options, std::ostream& out,
                              std::ostream& err);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_CLI_COMMAND_LINE_H_
