// Parses the checker's options. Options come first; "--" or the first
// argument that does not start with '-' begins the texts. Long options take
// their value as the next argument or after '='; short options bundle as
// grep's do ("-qc"), and one that takes a value takes the rest of its
// argument ("-m3") or the next argument ("-qm 3").
#include "command_line.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "c_escape.h"

#ifndef VURN_VERSION
// A build without the definition still compiles, and --version then prints "unknown".
#define VURN_VERSION "unknown"
#endif

namespace vurn::tools {

namespace {

// --help prints this verbatim to standard output.
constexpr const char* HELP_TEXT =
    "usage: vurn-keywords --filter NAME [--set-version V] [OPTION]...\n"
    "                     [--file F]... [--] [TEXT...]\n"
    "       vurn-keywords --check-set FILE [FILE...]\n"
    "       vurn-keywords --help | --version\n"
    "\n"
    "Checks each TEXT, then each line of every --file F, against the keyword\n"
    "set NAME, or each line of standard input when neither is given. Prints\n"
    "one line per text: \"match\", \"no match\" or \"error NAME (CODE)\", a "
    "tab,\n"
    "and the text with C-style escapes (\\t, \\n, \\\\, \\033, ...).\n"
    "\n"
    "  --filter NAME       the keyword set (required to check texts)\n"
    "  --set-version V     the set's version (default: the latest)\n"
    "  --file F, -f F      check each line of F; - is standard input;\n"
    "                      may be given more than once\n"
    "  --matches           print only the matching texts, one per line\n"
    "  --count, -c         print only the number of matching texts\n"
    "  --max-count NUM, -m NUM\n"
    "                      stop after NUM matching texts\n"
    "  --quiet, -q         print nothing; stop at the first match\n"
    "  --explain           after a match, a line with the keyword's index,\n"
    "                      its pattern and the matched text; after an error,\n"
    "                      a line saying why the check failed\n"
    "  --line-buffered     write each result line at once, even to a pipe\n"
    "  --retry-after SECONDS\n"
    "                      after a refresh error, answer the remaining texts\n"
    "                      with that error for SECONDS without a new request\n"
    "                      (default 5; 0 asks again for every text)\n"
    "  --verbose           one line per hop of every refresh on standard\n"
    "                      error: URL (credentials masked), status, lifetime\n"
    "                      and why, Content-Encoding, body bytes, time, and\n"
    "                      where a redirect went\n"
    "  --check-set FILE    check a keyword-set document instead of texts:\n"
    "                      every pattern compiled, each problem on one line,\n"
    "                      then a summary; - is standard input; the FILE\n"
    "                      arguments after it are checked too (exit 0 clean,\n"
    "                      1 problems, 2 usage or I/O error)\n"
    "  --help, -h          print this help\n"
    "  --version           print the program's version\n"
    "\n"
    "Short options bundle: -qc is -q -c.\n"
    "Results go to standard output; the library's log and status lines go\n"
    "to standard error.\n"
    "Exit status: 0 some text matched, 1 none did, 2 an error (with --quiet,\n"
    "a match wins over an error).\n"
    "Environment: exactly one of VURN_KEYWORDS_URL (the endpoint URL) and\n"
    "VURN_KEYWORDS_AUTH (user:password for the built-in endpoint);\n"
    "VURN_KEYWORDS_CA_FILE, a PEM file of CA certificates trusted besides\n"
    "the public roots.\n";

// Writes the reason and the hint line to err. Returning Usage lets callers write "return
// usage_error(...)".
CliRequest usage_error(std::ostream& err, std::string_view reason) {
  err << CLI_PROGRAM << ": " << reason << "\n"
      << "Try '" << CLI_PROGRAM << " --help' for more information.\n";
  return CliRequest::Usage;
}

// The long form of a short option, or empty for an unknown letter.
std::string_view long_name(char letter) {
  switch (letter) {
    case 'f':
      return "--file";
    case 'q':
      return "--quiet";
    case 'c':
      return "--count";
    case 'm':
      return "--max-count";
    case 'h':
      return "--help";
    default:
      return {};
  }
}

// An option missing from this list takes no value, so "--quiet=1" is a usage error.
bool takes_value(std::string_view name) {
  return name == "--filter" || name == "--set-version" || name == "--file" ||
         name == "--max-count" || name == "--retry-after" ||
         name == "--check-set";
}

// A decimal count: digits only, no sign, no overflow.
std::optional<unsigned long long> count_value(std::string_view text) {
  // Every 19-digit number fits in unsigned long long, so no overflow check is needed. Counts of 20
  // digits are refused even when they would fit.
  if (text.empty() || text.size() > 19) return std::nullopt;
  unsigned long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned long long>(c - '0');
  }
  return value;
}

// The first pass collects these. The second pass applies them in the order they were written.
struct Option {
  std::string_view name;  // the long form
  // For a long option, the name without "=value"; for a short one, such as "-m", the single
  // letter.
  std::string shown;      // as written, for messages
  std::optional<std::string> value;
};

}  // namespace

CliRequest parse_command_line(int argc, const char* const* argv,
                              CliOptions& options, std::ostream& out,
                              std::ostream& err) {
  bool have_filter = false;
  int i = 1;
  std::vector<Option> given;
  // This pass only splits the arguments. An unknown short letter fails here, while unknown long
  // options are reported in the second pass.
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // "-" alone is a text, as is any argument that does not start with '-'.
    if (arg.size() < 2 || arg[0] != '-') break;  // the first text

    if (arg[1] == '-') {
      // "--filter=chat" gives the name "--filter" and the value "chat". "--filter=" gives an empty
      // value.
      Option option{arg, std::string(arg), std::nullopt};
      if (const auto eq = arg.find('='); eq != arg.npos) {
        option.name = arg.substr(0, eq);
        option.shown = std::string(option.name);
        option.value = std::string(arg.substr(eq + 1));
      }
      // An unknown long option passes both checks without a value and is rejected later. With
      // "=value" it is rejected here as taking no value.
      if (!takes_value(option.name) && option.value.has_value()) {
        return usage_error(
            err, "option '" + c_escaped(option.name) + "' takes no value");
      }
      if (takes_value(option.name) && !option.value.has_value()) {
        if (i + 1 >= argc) {
          return usage_error(
              err, "option '" + c_escaped(option.name) + "' needs a value");
        }
        // The next argument is taken even if it starts with '-': "--filter --quiet" names the set
        // "--quiet".
        option.value = argv[++i];
      }
      given.push_back(std::move(option));
      continue;
    }
    // One or more short options.
    for (std::size_t at = 1; at < arg.size(); ++at) {
      const std::string_view name = long_name(arg[at]);
      const std::string shown = "-" + std::string(arg.substr(at, 1));
      if (name.empty()) {
        return usage_error(err,
                           "unknown option '" + c_escaped(shown) +
                               "' (put -- before texts that start with '-')");
      }
      Option option{name, shown, std::nullopt};
      if (takes_value(name)) {
        if (at + 1 < arg.size()) {
          option.value = std::string(arg.substr(at + 1));
        } else if (i + 1 < argc) {
          option.value = argv[++i];
        } else {
          return usage_error(err,
                             "option '" + c_escaped(shown) + "' needs a value");
        }
        given.push_back(std::move(option));
        // The rest of the argument was used as the value, or there was none left, so the bundle
        // ends.
        break;
      }
      given.push_back(std::move(option));
    }
  }

  // The first --help or --version stops the loop, unless a bad option earlier in the list has
  // already returned. A repeated --filter keeps its last value, while --file and --check-set
  // accumulate.
  for (const Option& option : given) {
    const std::string_view name = option.name;
    const std::string value = option.value.value_or("");
    if (name == "--help") {
      out << HELP_TEXT;
      return CliRequest::Help;
    } else if (name == "--version") {
      // Alone only: "--version 2" used to name the set's version, and exit
      // status 0 would read as "matched" to a script still written so.
      if (argc != 2) {
        // argc is 2 only when "--version" is the sole argument.
        return usage_error(err,
                           "--version takes no other arguments (the set's "
                           "version is --set-version V)");
      }
      out << CLI_PROGRAM << " " << VURN_VERSION << "\n";
      return CliRequest::Version;
    } else if (name == "--quiet") {
      options.quiet = true;
    } else if (name == "--matches") {
      options.matches = true;
    } else if (name == "--count") {
      options.count = true;
    } else if (name == "--explain") {
      options.explain = true;
    } else if (name == "--line-buffered") {
      options.line_buffered = true;
    } else if (name == "--verbose") {
      options.verbose = true;
    } else if (name == "--filter") {
      options.filter = value;
      have_filter = true;
    } else if (name == "--set-version") {
      options.set_version = value;
    } else if (name == "--file") {
      options.files.push_back(value);
    } else if (name == "--check-set") {
      options.check_sets.push_back(value);
    } else if (name == "--max-count" || name == "--retry-after") {
      // "-m -1", "-m 1.5" and "-m" with an empty value all fail here.
      const std::optional<unsigned long long> number = count_value(value);
      if (!number.has_value()) {
        return usage_error(err, "option '" + c_escaped(option.shown) +
                                    "' needs a whole number, not '" +
                                    c_escaped(value) + "'");
      }
      if (name == "--max-count") {
        options.max_count = number;
      } else {
        options.retry_after_seconds = *number;
      }
    } else {
      return usage_error(err,
                         "unknown option '" + c_escaped(option.shown) +
                             "' (put -- before texts that start with '-')");
    }
  }
  // i stands after "--" or at the first argument that is not an option. Everything from there on
  // is a text.
  for (; i < argc; ++i) options.texts.emplace_back(argv[i]);
  // Document checking cannot be combined with text checking, so --filter and --file are refused
  // alongside it.
  if (!options.check_sets.empty()) {
    if (have_filter || !options.files.empty()) {
      return usage_error(err,
                         "--check-set checks documents, not texts: give it "
                         "without --filter and --file");
    }
    // "--check-set a.json b.json": the arguments after it are documents too.
    for (std::string& file : options.texts) {
      options.check_sets.push_back(std::move(file));
    }
    options.texts.clear();
    return CliRequest::CheckSets;
  }
  // Every mode other than --check-set, --help and --version needs a set name.
  if (!have_filter) return usage_error(err, "--filter NAME is required");
  return CliRequest::Check;
}

}  // namespace vurn::tools
