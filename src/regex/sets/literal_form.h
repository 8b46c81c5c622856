// The literal view of a keyword pattern, read from its intermediate form:
// the fixed runs of code points that a match must consist of, each code
// point from a class whose members all fold to one representative, with the
// pattern's assertions at their places between them. A keyword that has such
// forms matches somewhere in a text exactly when one of its forms does, so a
// multi-literal search over the case-folded text can propose it and a check
// of the few places that differ from a plain literal confirms it. Pure
// functions; thread-safe.
#ifndef VURN_REGEX_SETS_LITERAL_FORM_H_
#define VURN_REGEX_SETS_LITERAL_FORM_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "regex/syntax/char_class.h"
#include "regex/syntax/ir.h"

namespace vurn::regex {

struct LiteralStep {
  char32_t folded;       // the representative every member folds to
  const CharClass* cls;  // the members: a class of the node read
  bool whole_orbit;      // cls holds everything that folds to `folded`
};

struct LiteralLook {
  std::uint32_t at;  // before step `at`; at == steps.size() after the last
  Look look;
};

struct LiteralForm {
  std::vector<LiteralStep> steps;
  std::vector<LiteralLook> looks;  // ordered by `at`
};

// At most this many forms per keyword: an alternation or a small class
// multiplies them.
inline constexpr std::size_t MAX_LITERAL_FORMS = 64;

// The forms that together match somewhere in a text exactly when `node`
// does; nothing when the pattern has no such view (an unbounded or long
// repetition, a class of many characters, more than MAX_LITERAL_FORMS forms,
// or a form that can match the empty string). Repetitions at either end of
// the pattern count only with their least number: for a yes/no answer,
// `fuck+` and `fuck` match the same texts. The forms point into `node`,
// which must outlive them.
std::optional<std::vector<LiteralForm>> literal_forms(const Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_LITERAL_FORM_H_
