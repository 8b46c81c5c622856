// Parses the checker's options. Options come first; "--" or the first
// argument that does not start with '-' begins the texts. Long options take
// their value as the next argument or after '='.
#include "command_line.h"

#include <string_view>

#include "c_escape.h"

#ifndef VURN_VERSION
#define VURN_VERSION "unknown"
#endif

namespace vurn::tools {

namespace {

constexpr const char* HELP_TEXT =
    "usage: vurn-keywords --filter NAME [--set-version V] [--quiet | "
    "--matches]\n"
    "                     [--explain] [--file F]... [--] [TEXT...]\n"
    "       vurn-keywords --help | --version\n"
    "\n"
    "Checks each TEXT, then each line of every --file F, against the keyword\n"
    "set NAME, or each line of standard input when neither is given. Prints\n"
    "one line per text: \"match\", \"no match\" or \"error NAME (CODE)\", a "
    "tab,\n"
    "and the text with C-style escapes (\\t, \\n, \\\\, \\033, ...).\n"
    "\n"
    "  --filter NAME       the keyword set (required)\n"
    "  --set-version V     the set's version (default: the latest)\n"
    "  --file F, -f F      check each line of F; - is standard input;\n"
    "                      may be given more than once\n"
    "  --matches, -m       print only the matching texts, one per line\n"
    "  --quiet, -q         print nothing; stop at the first match\n"
    "  --explain           after a match, a line with the keyword's index,\n"
    "                      its pattern and the matched text; after an error,\n"
    "                      a line saying why the check failed\n"
    "  --help, -h          print this help\n"
    "  --version           print the program's version\n"
    "\n"
    "Results go to standard output; the library's log and status lines go\n"
    "to standard error.\n"
    "Exit status: 0 some text matched, 1 none did, 2 an error (with --quiet,\n"
    "a match wins over an error).\n"
    "Environment: exactly one of VURN_KEYWORDS_URL (the endpoint URL) and\n"
    "VURN_KEYWORDS_AUTH (user:password for the built-in endpoint).\n";

CliRequest usage_error(std::ostream& err, std::string_view reason) {
  err << CLI_PROGRAM << ": " << reason << "\n"
      << "Try '" << CLI_PROGRAM << " --help' for more information.\n";
  return CliRequest::Usage;
}

}  // namespace

CliRequest parse_command_line(int argc, const char* const* argv,
                              CliOptions& options, std::ostream& out,
                              std::ostream& err) {
  bool have_filter = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;  // the first text

    std::string_view name = arg;
    std::optional<std::string_view> attached;
    if (const auto eq = arg.find('=');
        arg.rfind("--", 0) == 0 && eq != arg.npos) {
      name = arg.substr(0, eq);
      attached = arg.substr(eq + 1);
    }
    const bool takes_value = name == "--filter" || name == "--set-version" ||
                             name == "--file" || name == "-f";
    if (!takes_value && attached.has_value()) {
      return usage_error(err,
                         "option '" + c_escaped(name) + "' takes no value");
    }
    std::string value;
    if (takes_value) {
      if (attached.has_value()) {
        value = *attached;
      } else if (i + 1 < argc) {
        value = argv[++i];
      } else {
        return usage_error(err,
                           "option '" + c_escaped(name) + "' needs a value");
      }
    }

    if (name == "--help" || name == "-h") {
      out << HELP_TEXT;
      return CliRequest::Help;
    } else if (name == "--version") {
      // Alone only: "--version 2" used to name the set's version, and exit
      // status 0 would read as "matched" to a script still written so.
      if (argc != 2) {
        return usage_error(err,
                           "--version takes no other arguments (the set's "
                           "version is --set-version V)");
      }
      out << CLI_PROGRAM << " " << VURN_VERSION << "\n";
      return CliRequest::Version;
    } else if (name == "--quiet" || name == "-q") {
      options.quiet = true;
    } else if (name == "--matches" || name == "-m") {
      options.matches = true;
    } else if (name == "--explain") {
      options.explain = true;
    } else if (name == "--filter") {
      options.filter = value;
      have_filter = true;
    } else if (name == "--set-version") {
      options.set_version = value;
    } else if (name == "--file" || name == "-f") {
      options.files.push_back(value);
    } else {
      return usage_error(err,
                         "unknown option '" + c_escaped(arg) +
                             "' (put -- before texts that start with '-')");
    }
  }
  for (; i < argc; ++i) options.texts.emplace_back(argv[i]);
  if (!have_filter) return usage_error(err, "--filter NAME is required");
  return CliRequest::Check;
}

}  // namespace vurn::tools
