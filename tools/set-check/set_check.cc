/*
 * Checks a keyword-set document in stages. keywords::read_api_response parses it, then each
 * pattern is compiled alone with regex::Pattern::compile so that every failure is named. Finally
 * the whole list goes through regex::KeywordSet construction and prepare(), and the layout from
 * that step fills the counts and the memory figure. A document read error ends the check early and
 * leaves document false; a size over the client's body limit is only noted, and reading continues.
 * A refusal from prepare() is merged with the per-pattern problems without listing a keyword
 * twice, and summary_of renders a finished SetCheck as one line.
 */
#include "set_check.h"

#include <chrono>
#include <cstdio>
#include <variant>

#include "http/exchange.h"
#include "json/read_error.h"
#include "keywords/failure_detail.h"
#include "keywords/keywords_document.h"
#include "keywords/refresh_outcome.h"
#include "regex/engines/pattern.h"
#include "regex/sets/keyword_set.h"

namespace vurn::tools {
namespace {

// The pattern as it appears in a report: quoted, control bytes escaped,
// long patterns cut.
std::string quoted(std::string_view pattern) {
  constexpr std::size_t SHOWN = 200;
  // Cuts before escaping, so a 250-byte pattern shows its first 200 bytes, then a closing quote
  // and "...".
  std::string text = "\"" + keywords::escape_controls(pattern.substr(0, SHOWN));
  text += pattern.size() > SHOWN ? "\"..." : "\"";
  return text;
}

}  // namespace

SetCheck check_set(std::string_view document) {
  SetCheck check;
  if (document.size() > http::MAX_BODY_BYTES) {
    // Read on regardless: the other problems are worth knowing too.
    check.problems.push_back("the document has " +
                             std::to_string(document.size()) +
                             " bytes; a client refuses a body above " +
                             std::to_string(http::MAX_BODY_BYTES) + " bytes");
  }
  auto read = keywords::read_api_response(document);
  if (const auto* rejected = std::get_if<json::ReadError>(&read)) {
    check.problems.push_back(keywords::describe_document_error(*rejected));
    return check;
  }
  // From here document is true even if the size note above was added.
  check.document = true;
  keywords::Keywords& set = std::get<keywords::ApiResponse>(read).regex;
  check.keywords = set.keywords.size();

  // Every pattern on its own, so each one that does not compile is named,
  // not only the first.
  if (auto pre = regex::Pattern::compile(set.preprocess);
      auto* error = std::get_if<regex::CompileError>(&pre)) {
    // A bad preprocess pattern is listed but does not count toward broken, which counts keywords
    // only.
    check.problems.push_back("preprocess pattern " + quoted(set.preprocess) +
                             ": " + error->message);
  }
  for (std::size_t i = 0; i < set.keywords.size(); ++i) {
    auto outcome = regex::Pattern::compile(set.keywords[i]);
    if (auto* error = std::get_if<regex::CompileError>(&outcome)) {
      ++check.broken;
      check.problems.push_back("keyword " + std::to_string(i) + " " +
                               quoted(set.keywords[i]) + ": " + error->message);
    }
  }

  // The set as a checking program compiles it, with its budgets: a pattern
  // refused only there (the set's size limit) is a problem too.
  const auto started = std::chrono::steady_clock::now();
  const regex::KeywordSet compiled(set.preprocess, set.keywords);
  const std::optional<regex::CheckResult> refused = compiled.prepare();
  const regex::KeywordSet::Layout layout = compiled.layout();
  // The time covers construction, prepare() and layout() together.
  check.compile_ms = std::chrono::duration<double, std::milli>(
                         std::chrono::steady_clock::now() - started)
                         .count();
  check.indexed = layout.indexed;
  check.grouped = layout.grouped;
  check.alone = layout.alone;
  check.searched = layout.indexed + layout.grouped + layout.alone;
  check.memory_bytes = layout.memory_bytes;
  if (refused.has_value() && refused->keyword.has_value()) {
    const std::size_t k = *refused->keyword;
    const std::string prefix = "keyword " + std::to_string(k) + " ";
    bool listed = false;
    // A starts-with test; the trailing space in prefix keeps "keyword 1 " from matching a line for
    // keyword 12.
    for (const std::string& problem : check.problems) {
      listed = listed || problem.rfind(prefix, 0) == 0;
    }
    if (!listed) {
      ++check.broken;
      check.problems.push_back(prefix + quoted(set.keywords[k]) + ": " +
                               refused->error);
    }
    // With 10 keywords and k = 3 this adds "keywords 4 to 9 are never searched"; k = 8 gives
    // "keyword 9 is"; k = 9, the last, adds nothing.
    if (k + 1 < set.keywords.size()) {
      const std::size_t last = set.keywords.size() - 1;
      check.problems.push_back(
          (k + 1 == last ? "keyword " + std::to_string(last) + " is"
                         : "keywords " + std::to_string(k + 1) + " to " +
                               std::to_string(last) + " are") +
          " never searched: checks stop at keyword " + std::to_string(k) +
          " (a text that matches an earlier keyword still matches)");
    }
  }
  return check;
}

std::string summary_of(const SetCheck& check) {
  if (!check.document) return "not a keyword-set document";
  char time[32];
  std::snprintf(time, sizeof time, "%.1f ms", check.compile_ms);
  std::string text = std::to_string(check.keywords) +
                     (check.keywords == 1 ? " keyword: " : " keywords: ") +
                     std::to_string(check.indexed) + " in the literal index, " +
                     std::to_string(check.grouped) + " in groups, " +
                     std::to_string(check.alone) + " searched alone";
  // The not-compiling part appears only when broken is above zero.
  if (check.broken > 0) {
    text += ", " + std::to_string(check.broken) + " not compiling";
  }
  text += "; compiled memory " + std::to_string(check.memory_bytes) +
          " bytes; compile time " + time;
  return text;
}

}  // namespace vurn::tools
