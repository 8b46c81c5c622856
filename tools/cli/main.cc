// vurn-keywords: checks texts against a keyword set from the command line.
//
//   vurn-keywords --filter NAME [--version V] [--quiet] [--explain] [TEXT...]
//
// Checks each TEXT, or each line of standard input when none is given,
// through the library's C++ entry point and prints one line per text:
//
//   match<TAB>TEXT
//   no match<TAB>TEXT
//   error NAME (CODE)<TAB>TEXT
//
// With --explain, a match or an error is followed by one indented line: the
// keyword that matched, its pattern and the matched text, or why the check
// failed.
//
// Exit status as grep's: 0 when some text matched, 1 when none did, 2 on an
// error (with --quiet, a match wins over an error, and checking stops at the
// first match). The endpoint comes from VURN_KEYWORDS_URL or
// VURN_KEYWORDS_AUTH, read by the library.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vurn/keywords.h"

#ifndef VURN_VERSION
#define VURN_VERSION "unknown"
#endif

namespace {

constexpr const char* PROGRAM = "vurn-keywords";

constexpr int EXIT_MATCH = 0;
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_ERROR = 2;

void usage(std::ostream& out) {
  out << "usage: " << PROGRAM
      << " --filter NAME [--version V] [--quiet] [--explain] [--] [TEXT...]\n"
         "       "
      << PROGRAM
      << " --help | --version\n"
         "\n"
         "Checks each TEXT, or each line of standard input when no TEXT is\n"
         "given, against the keyword set NAME (and version V) and prints\n"
         "\"match\", \"no match\" or the error, a tab and the text.\n"
         "\n"
         "  --filter NAME  the keyword set\n"
         "  --version V    the set's version (default: the latest)\n"
         "  --quiet, -q    print nothing; stop at the first match\n"
         "  --explain      after a match, the keyword, its pattern and the\n"
         "                 matched text; after an error, why it failed\n"
         "  --version      alone: print the program's version\n"
         "\n"
         "Exit status: 0 some text matched, 1 none did, 2 an error.\n"
         "Environment: exactly one of VURN_KEYWORDS_URL (the endpoint URL)\n"
         "and VURN_KEYWORDS_AUTH (user:password for the built-in endpoint).\n";
}

struct Options {
  std::string filter;
  std::optional<std::string> version;
  bool quiet = false;
  bool explain = false;
  std::vector<std::string> texts;
  bool texts_given = false;
};

enum class Parse { Run, ExitOk, ExitError };

Parse parse_options(int argc, char** argv, Options& options) {
  bool have_filter = false;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return Parse::ExitOk;
    }
    if (arg == "--quiet" || arg == "-q") {
      options.quiet = true;
      continue;
    }
    if (arg == "--explain") {
      options.explain = true;
      continue;
    }
    if (arg.rfind("--filter=", 0) == 0) {
      options.filter = arg.substr(9);
      have_filter = true;
      continue;
    }
    if (arg.rfind("--version=", 0) == 0) {
      options.version = std::string(arg.substr(10));
      continue;
    }
    if (arg == "--filter") {
      if (i + 1 >= argc) {
        std::cerr << PROGRAM << ": --filter needs a value\n";
        return Parse::ExitError;
      }
      options.filter = argv[++i];
      have_filter = true;
      continue;
    }
    if (arg == "--version") {
      // With a value it names the set's version; as the last argument it
      // asks for the program's version.
      if (i + 1 >= argc) {
        std::cout << PROGRAM << " " << VURN_VERSION << "\n";
        return Parse::ExitOk;
      }
      options.version = argv[++i];
      continue;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::cerr << PROGRAM << ": unknown option '" << arg
                << "' (put -- before texts that start with '-')\n";
      usage(std::cerr);
      return Parse::ExitError;
    }
    break;
  }
  for (; i < argc; ++i) {
    options.texts.emplace_back(argv[i]);
    options.texts_given = true;
  }
  if (!have_filter) {
    std::cerr << PROGRAM << ": --filter is required\n";
    usage(std::cerr);
    return Parse::ExitError;
  }
  return Parse::Run;
}

// The --explain line for one result, without its line feed: empty when no
// keyword matched. `hit` is find's answer for a match.
std::string explanation(const std::string& text, const VurnResult<bool>& result,
                        const std::optional<VurnHit>& hit) {
  if (!result.has_value()) return "  " + vurn_keywords_last_error();
  if (!result.value() || !hit.has_value()) return "";
  return "  keyword " + std::to_string(hit->keyword_index) + " " +
         hit->pattern + " matched \"" +
         text.substr(hit->start, hit->end - hit->start) + "\" at bytes " +
         std::to_string(hit->start) + "-" + std::to_string(hit->end);
}

// match's answer through find, which also tells which keyword matched.
VurnResult<bool> find_keyword(const std::string& text, const Options& options,
                              std::optional<VurnHit>& hit) {
  std::optional<std::string_view> version;
  if (options.version.has_value()) version = *options.version;
  VurnResult<std::optional<VurnHit>> found =
      vurn_keywords_find(text, options.filter, version);
  if (!found.has_value()) return found.error();
  hit = std::move(found.value());
  return hit.has_value();
}

class Checker {
 public:
  explicit Checker(const Options& chosen) : options(chosen) {}

  // Checks one text and prints its line; false when checking should stop.
  bool check(const std::string& text) {
    std::optional<std::string_view> version;
    if (options.version.has_value()) version = *options.version;
    std::optional<VurnHit> hit;
    const VurnResult<bool> result =
        options.explain ? find_keyword(text, options, hit)
                        : vurn_keywords_match(text, options.filter, version);
    const bool explain = options.explain && !options.quiet;
    if (result.has_value()) {
      if (result.value()) matched = true;
      if (!options.quiet) {
        std::cout << (result.value() ? "match\t" : "no match\t") << text
                  << "\n";
      }
      if (explain && result.value()) {
        std::cout << explanation(text, result, hit) << "\n";
      }
      return !(options.quiet && matched);
    }
    failed = true;
    const VurnError error = result.error();
    if (!options.quiet) {
      std::cout << "error " << to_string(error) << " ("
                << static_cast<int>(error) << ")\t" << text << "\n";
    }
    if (explain) std::cout << explanation(text, result, hit) << "\n";
    if (error == VurnError::AuthOrUrlMissing && !hinted) {
      hinted = true;
      std::cerr << PROGRAM
                << ": set exactly one of VURN_KEYWORDS_URL and "
                   "VURN_KEYWORDS_AUTH\n";
    }
    return true;
  }

  int exit_status() const {
    if (options.quiet && matched) return EXIT_MATCH;
    if (failed) return EXIT_ERROR;
    return matched ? EXIT_MATCH : EXIT_NO_MATCH;
  }

 private:
  const Options& options;
  bool matched = false;
  bool failed = false;
  bool hinted = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  switch (parse_options(argc, argv, options)) {
    case Parse::ExitOk:
      return EXIT_MATCH;
    case Parse::ExitError:
      return EXIT_ERROR;
    case Parse::Run:
      break;
  }

  Checker checker(options);
  if (options.texts_given) {
    for (const std::string& text : options.texts) {
      if (!checker.check(text)) break;
    }
  } else {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!checker.check(line)) break;
    }
    if (std::cin.bad()) {
      std::cerr << PROGRAM << ": cannot read standard input\n";
      return EXIT_ERROR;
    }
  }
  std::cout.flush();
  if (!std::cout) {
    std::cerr << PROGRAM << ": cannot write standard output\n";
    return EXIT_ERROR;
  }
  return checker.exit_status();
}
