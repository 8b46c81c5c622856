// vurn-keywords: checks texts against a keyword set from the command line.
//
// Checks each TEXT, then each line of every --file, or each line of standard
// input when neither is given, through the library's C++ entry point, and
// prints one line per text (see command_line.cc for the options), followed
// with --explain by one indented line saying which keyword matched and
// where, or why the check failed:
//
//   match<TAB>TEXT
//   no match<TAB>TEXT
//   error NAME (CODE)<TAB>TEXT
//
// Results are written to a private copy of standard output taken at start;
// descriptor 1 itself is pointed at standard error before the first check,
// so whatever the library prints (its status report for an error status)
// never lands among the results. Exit status as grep's: 0 when some text
// matched, 1 when none did, 2 on an error.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "c_escape.h"
#include "command_line.h"
#include "set_check.h"
#include "vurn/keywords.h"

namespace {

using vurn::tools::Backslash;
using vurn::tools::c_escaped;
using vurn::tools::CLI_PROGRAM;
using vurn::tools::CliOptions;
using vurn::tools::CliRequest;

constexpr int EXIT_MATCH = 0;
constexpr int EXIT_NO_MATCH = 1;
constexpr int EXIT_ERROR = 2;

void complain(std::string_view message) {
  std::cerr << CLI_PROGRAM << ": " << message << "\n";
}

// Takes a private copy of standard output for the results and points
// descriptor 1 at standard error (or, failing that, at /dev/null). nullptr
// when there is no standard output to copy.
std::FILE* take_results_stream(bool line_buffered) {
  const int results = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (results < 0) return nullptr;
  std::FILE* stream = fdopen(results, "w");
  if (stream == nullptr) {
    close(results);
    return nullptr;
  }
  if (line_buffered || isatty(results)) setvbuf(stream, nullptr, _IOLBF, 0);
  std::cout.flush();
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDOUT_FILENO);
      close(null);
    }
  }
  return stream;
}

class Checker {
 public:
  Checker(const CliOptions& chosen, std::FILE* results_stream)
      : options(chosen), results(results_stream) {
    if (options.set_version.has_value()) version = *options.set_version;
  }

  // Checks one text and reports it; false when checking should stop.
  bool check(std::string_view text) {
    std::optional<VurnHit> hit;
    VurnResult<bool> result = false;
    if (const std::optional<VurnError> holding = held_error()) {
      result = *holding;
    } else {
      result = options.explain
                   ? find_keyword(text, hit)
                   : vurn_keywords_match(text, options.filter, version);
      if (!result.has_value()) hold(result.error());
    }
    if (result.has_value()) {
      if (result.value()) ++match_count;
    } else {
      failed = true;
    }
    const bool printing = !options.quiet && !options.count;
    if (printing) report(text, result);
    if (options.explain && printing) explain(text, result, hit);
    if (!result.has_value() && result.error() == VurnError::AuthOrUrlMissing &&
        !hinted) {
      hinted = true;
      complain("set exactly one of VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH");
    }
    if (options.quiet && match_count > 0) return false;
    return !(options.max_count && match_count >= *options.max_count);
  }

  // With --count, the number of matching texts.
  void print_count() {
    if (!options.count || options.quiet) return;
    const std::string line = std::to_string(match_count) + "\n";
    std::fwrite(line.data(), 1, line.size(), results);
  }

  // A source of texts that could not be read counts as an error.
  void source_failed() { failed = true; }

  int exit_status() const {
    const bool matched = match_count > 0;
    if (options.quiet && matched) return EXIT_MATCH;
    if (failed) return EXIT_ERROR;
    return matched ? EXIT_MATCH : EXIT_NO_MATCH;
  }

 private:
  using Clock = std::chrono::steady_clock;

  // A failed refresh fails every check until the set is fetched again, and
  // each check would ask the service anew: a mistyped set name or a silent
  // server would cost a request (or a timeout) per line. For a while after
  // such an error the remaining texts get the same error and explanation
  // without a request. Errors of one text (invalid input) and of a stored
  // set (a pattern that does not compile) are not held: they cost no
  // request, nor does a missing configuration.
  void hold(VurnError error) {
    if (options.retry_after_seconds == 0 ||
        error == VurnError::AuthOrUrlMissing ||
        error == VurnError::InvalidInput ||
        error == VurnError::InvalidPattern) {
      return;
    }
    held = error;
    held_text = vurn_keywords_last_error();
    held_until =
        Clock::now() + std::chrono::seconds(std::min<unsigned long long>(
                           options.retry_after_seconds, 1ULL << 32));
    if (!said_held) {
      said_held = true;
      complain("the refresh of set " + c_escaped(options.filter) +
               " failed; the texts of the next " +
               std::to_string(options.retry_after_seconds) +
               " s get the same error without a new request (--retry-after)");
    }
  }

  std::optional<VurnError> held_error() {
    if (!held.has_value()) return std::nullopt;
    if (Clock::now() >= held_until) {
      held.reset();
      return std::nullopt;
    }
    return held;
  }

  // The last error's description: the held one while an error is held.
  std::string last_error_text() const {
    return held.has_value() ? held_text : vurn_keywords_last_error();
  }

  // match's answer through find, which also tells which keyword matched.
  VurnResult<bool> find_keyword(std::string_view text,
                                std::optional<VurnHit>& hit) {
    VurnResult<std::optional<VurnHit>> found =
        vurn_keywords_find(text, options.filter, version);
    if (!found.has_value()) return found.error();
    hit = std::move(found.value());
    return hit.has_value();
  }

  // The --explain line after a result: for a match, the keyword's index, its
  // pattern and the matched stretch of the text; for an error, the library's
  // description of the failure. Nothing after "no match". With --matches it
  // follows the matching text; an error's line goes to standard error there.
  void explain(std::string_view text, const VurnResult<bool>& result,
               const std::optional<VurnHit>& hit) {
    std::string line;
    if (!result.has_value()) {
      line = "  " + c_escaped(last_error_text());
      if (options.matches) return complain(line);
    } else if (result.value() && hit.has_value()) {
      line = "  keyword " + std::to_string(hit->keyword_index) + " " +
             c_escaped(hit->pattern, Backslash::Keep) + " matched \"" +
             c_escaped(text.substr(hit->start, hit->end - hit->start)) +
             "\" at bytes " + std::to_string(hit->start) + "-" +
             std::to_string(hit->end);
    } else {
      return;
    }
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), results);
  }

  // Prints the result of one check: one line on the results stream, or with
  // --matches the matching text alone and errors on standard error.
  void report(std::string_view text, const VurnResult<bool>& result) {
    std::string line;
    if (result.has_value()) {
      if (options.matches && !result.value()) return;
      if (!options.matches) line = result.value() ? "match\t" : "no match\t";
      line += c_escaped(text);
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), results);
      return;
    }
    const VurnError error = result.error();
    line = "error " + std::string(to_string(error)) + " (" +
           std::to_string(static_cast<int>(error)) + ")\t" + c_escaped(text);
    if (options.matches) {
      complain(line);
    } else {
      line += '\n';
      std::fwrite(line.data(), 1, line.size(), results);
    }
  }

  const CliOptions& options;
  std::FILE* results;
  std::optional<std::string_view> version;
  unsigned long long match_count = 0;
  bool failed = false;
  bool hinted = false;
  std::optional<VurnError> held;  // the refresh error being held
  std::string held_text;          // and its description
  Clock::time_point held_until;
  bool said_held = false;
};

// Checks each line of `in` (a CR before the newline is dropped, and a last
// line without a newline counts). False when checking should stop.
bool check_lines(Checker& checker, std::FILE* in, const std::string& name) {
  char* buffer = nullptr;
  std::size_t capacity = 0;
  bool go_on = true;
  ssize_t length;
  while (go_on && (length = getline(&buffer, &capacity, in)) >= 0) {
    std::string_view line(buffer, static_cast<std::size_t>(length));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    go_on = checker.check(line);
  }
  const int read_error = std::ferror(in) ? errno : 0;
  std::free(buffer);
  if (read_error != 0) {
    complain("cannot read " + c_escaped(name) + ": " +
             std::strerror(read_error));
    checker.source_failed();
  }
  return go_on;
}

bool check_file(Checker& checker, const std::string& path) {
  if (path == "-") return check_lines(checker, stdin, "standard input");
  std::FILE* in = std::fopen(path.c_str(), "re");
  if (in == nullptr) {
    complain("cannot read " + c_escaped(path) + ": " + std::strerror(errno));
    checker.source_failed();
    return true;
  }
  const bool go_on = check_lines(checker, in, path);
  std::fclose(in);
  return go_on;
}

// Reads a whole document: a file, or standard input for "-".
bool read_document(const std::string& path, std::string& text) {
  std::FILE* in = path == "-" ? stdin : std::fopen(path.c_str(), "re");
  if (in == nullptr) {
    complain("cannot read " + c_escaped(path) + ": " + std::strerror(errno));
    return false;
  }
  char buffer[65536];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    text.append(buffer, got);
  }
  const int read_error = std::ferror(in) ? errno : 0;
  if (in != stdin) std::fclose(in);
  if (read_error != 0) {
    complain("cannot read " + c_escaped(path) + ": " +
             std::strerror(read_error));
    return false;
  }
  return true;
}

// --check-set: each problem of each document on one line, then a summary
// line per document: "FILE: ...". Exit 0 when every document is clean, 1
// when one has a problem, 2 when one could not be read.
int check_sets(const CliOptions& options, std::FILE* results) {
  int status = EXIT_MATCH;
  for (const std::string& path : options.check_sets) {
    std::string text;
    if (!read_document(path, text)) {
      status = EXIT_ERROR;
      continue;
    }
    const std::string name =
        path == "-" ? std::string("standard input") : c_escaped(path);
    const vurn::tools::SetCheck check = vurn::tools::check_set(text);
    std::string lines;
    for (const std::string& problem : check.problems) {
      lines += name + ": " + problem + "\n";
    }
    if (check.document) {
      lines += name + ": " + vurn::tools::summary_of(check) + "\n";
    }
    std::fwrite(lines.data(), 1, lines.size(), results);
    if (!check.problems.empty() && status == EXIT_MATCH) status = EXIT_NO_MATCH;
  }
  if (std::fflush(results) != 0 || std::ferror(results)) {
    complain("cannot write standard output");
    return EXIT_ERROR;
  }
  return status;
}

int run(const CliOptions& options, std::FILE* results) {
  Checker checker(options, results);
  bool go_on = !(options.max_count && *options.max_count == 0);
  for (const std::string& text : options.texts) {
    if (!go_on) break;
    go_on = checker.check(text);
  }
  for (const std::string& file : options.files) {
    if (!go_on) break;
    go_on = check_file(checker, file);
  }
  if (go_on && options.texts.empty() && options.files.empty()) {
    check_lines(checker, stdin, "standard input");
  }
  checker.print_count();
  if (std::fflush(results) != 0 || std::ferror(results)) {
    complain("cannot write standard output");
    return EXIT_ERROR;
  }
  return checker.exit_status();
}

}  // namespace

int main(int argc, char** argv) {
  CliOptions options;
  switch (vurn::tools::parse_command_line(argc, argv, options, std::cout,
                                          std::cerr)) {
    case CliRequest::Help:
    case CliRequest::Version:
      std::cout.flush();
      return std::cout ? EXIT_MATCH : EXIT_ERROR;
    case CliRequest::Usage:
      return EXIT_ERROR;
    case CliRequest::Check:
    case CliRequest::CheckSets:
      break;
  }
  // The library reads this at its first exchange.
  if (options.verbose) setenv("VURN_KEYWORDS_VERBOSE", "1", 1);
  std::FILE* results = take_results_stream(options.line_buffered);
  if (results == nullptr) {
    complain("cannot write standard output");
    return EXIT_ERROR;
  }
  const int status = options.check_sets.empty() ? run(options, results)
                                                : check_sets(options, results);
  std::fclose(results);
  return status;
}
