// One compiled pattern of the keyword-set dialect, and the two operations the
// checker needs: an unanchored search, and removal of every match. The
// pattern runs on RE2 (lowered with explicit classes) except where RE2
// cannot be exact: a Unicode word boundary on text that is not ASCII, a
// counted repetition above RE2's cap, a byte class of (?-u), and for removal
// a loop whose body can match nothing (RE2 ends such loops by another rule,
// which changes what a match covers, not whether there is one); there the
// PikeVM runs it. A search that RE2 cannot run exactly, or whose counted
// repetitions of large classes would exhaust RE2's DFA, runs on the lazy DFA
// first (the PikeVM when it gives up); a find() on the PikeVM searches only
// near where the lazy DFA saw the earliest match end, when matches are
// short. A pattern whose every match ends at the end of the text, with no
// other assertion, is searched backwards from there instead (see
// EndAnchoredSearch). All are linear in the text.
// Immutable after compile(); safe to share between threads.
#ifndef VURN_REGEX_ENGINES_PATTERN_H_
#define VURN_REGEX_ENGINES_PATTERN_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "regex/engines/offset_map.h"

namespace vurn::regex {

struct SetBudget;

struct CompileError {
  std::string message;  // the engine's description of what is wrong
};

class Pattern {
 public:
  // The compiled pattern, or why it does not compile: a syntax error ("regex
  // parse error at offset 3: unclosed group"), or a compiled form above the
  // size limit. With `budget`, the program is charged to its memory budget
  // (the size-limit error when it does not fit) and RE2 is used only while
  // its engine budget lasts; the answers are the same either way.
  static std::variant<std::unique_ptr<Pattern>, CompileError> compile(
      std::string_view source, SetBudget* budget = nullptr);

  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // True when the pattern matches anywhere in `text`.
  bool search(std::string_view text) const;

  // The leftmost-first match in `text`, or none.
  std::optional<Span> find(std::string_view text) const;

  // `text` (UTF-8) without the pattern's matches: leftmost-first matches
  // scanned from the start, never overlapping; a zero-length match removes
  // nothing, the search then moves on one character, and a zero-length match
  // right where the previous match ended does not count. Nothing when a
  // match begins or ends inside a character: removing it would leave text
  // that is not UTF-8, a fault of the pattern. `kept`, when given, records
  // where each kept stretch of the result came from.
  std::optional<std::string> remove_all(std::string_view text,
                                        OffsetMap* kept = nullptr) const;

  // The engines of a compiled pattern; opaque outside pattern.cc.
  struct Impl;

 private:
  explicit Pattern(std::unique_ptr<Impl> impl);

  std::unique_ptr<Impl> impl;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_PATTERN_H_
