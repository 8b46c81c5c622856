// The intermediate form a pattern is parsed into: classes already resolved to
// code-point sets (case folding applied; under (?-u), \W \S \D are byte
// sets that also match single bytes above ASCII), anchors and word boundaries
// as assertions, counted repetitions, concatenation and alternation in the
// order written. Groups leave no trace: nothing reads captures. Both engines
// (the RE2 lowering and the PikeVM) start from this form. A plain value.
#ifndef VURN_REGEX_IR_H_
#define VURN_REGEX_IR_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "regex/char_class.h"

namespace vurn::regex {

enum class Look : std::uint8_t {
  StartText,       // \A, or ^ without m
  EndText,         // \z, or $ without m
  StartLine,       // ^ under m: start of text or after \n
  EndLine,         // $ under m: end of text or before \n
  WordAscii,       // \b under (?-u)
  NotWordAscii,    // \B under (?-u)
  WordUnicode,     // \b
  NotWordUnicode,  // \B
};

inline constexpr std::uint64_t UNBOUNDED = UINT64_MAX;

struct Node {
  enum class Kind : std::uint8_t {
    Empty,
    Class,
    Look,
    Repeat,
    Concat,
    Alternate
  };

  Kind kind = Kind::Empty;
  CharClass cls;                // Class: one code point of this set, or
  bool bytes = false;           //   with `bytes`, one byte of this set
  Look look = Look::StartText;  // Look
  std::uint64_t min = 0;        // Repeat: subs[0] at least min times,
  std::uint64_t max = 0;        //   at most max (or UNBOUNDED)
  bool greedy = true;           //   preferring more when greedy
  bool plus = false;            //   written x+ (not x{1,}): see program.h
  std::vector<Node> subs;       // Repeat (one), Concat, Alternate (in order)
};

// True when the tree holds a Unicode word-boundary assertion, which RE2
// evaluates exactly only on ASCII text.
bool has_unicode_word_look(const Node& node);

// True when `node` can match the empty string.
bool can_match_empty(const Node& node);

// True when the tree holds an unbounded repetition whose body can match the
// empty string: where such a loop ends decides a match's extent, and RE2
// decides it by a different rule than the PikeVM.
bool has_empty_loop(const Node& node);

// The most UTF-8 bytes a match of `node` can span, or UNBOUNDED.
std::uint64_t max_match_bytes(const Node& node);

// The number of code points every match of `node` spans, when they all span
// the same; nothing otherwise (or when a byte class can match part of one).
std::optional<std::uint64_t> fixed_match_length(const Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_IR_H_
