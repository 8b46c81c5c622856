// Lowering of the intermediate form to RE2 syntax: every class written out as
// explicit code-point ranges with case folding already applied, groups
// non-capturing, anchors as \A \z (?m:^) (?m:$). RE2 then runs the pattern
// with its own default options in linear time. RE2's \b is the ASCII word
// boundary, so a Unicode \b lowers exactly only for ASCII text; for keyword
// patterns, keyword_form() first rewrites a leading or trailing Unicode
// boundary into a consuming class that RE2 evaluates exactly on any text.
// Pure functions; thread-safe.
#ifndef VURN_REGEX_ENGINES_RE2_LOWERING_H_
#define VURN_REGEX_ENGINES_RE2_LOWERING_H_

#include <optional>
#include <string>
#include <vector>

#include "regex/syntax/ir.h"

namespace vurn::regex {

// RE2 caps counted repetitions at 1000.
inline constexpr std::uint64_t RE2_MAX_REPEAT = 1000;

// The RE2 pattern, or nothing when a repetition count is above RE2's cap or
// a class reads single bytes above ASCII.
std::optional<std::string> to_re2(const Node& node);

// Whether RE2's DFA is expected to outgrow its budget on `node` and fall
// back to its NFA, which then costs a few hundred nanoseconds per byte: the
// DFA steps UTF-8 bytes, so each of its states holds the byte automaton of
// every live copy of a counted class, and a class with many ranges above
// ASCII repeated many times (\pL{50}, \w{20,80}) makes states of tens of
// kilobytes. Weighed as ranges above ASCII times copies.
bool re2_dfa_outgrows_budget(const Node& node);

// What stands in for a leading or trailing word-boundary assertion in the
// keyword form.
enum class Edge : std::uint8_t {
  Keep,     // nothing was rewritten
  Word,     // a word character outside the pattern: \w
  NonWord,  // the text's edge or a non-word character: (?:\A|\W), (?:\W|\z)
};

struct KeywordForm {
  Edge lead = Edge::Keep;
  Edge trail = Edge::Keep;
  Node body;  // the pattern without the rewritten assertions
};

// Alternatives that together match somewhere in a text exactly when `node`
// does (one per top-level alternative), with each leading or trailing
// Unicode word boundary whose neighbour inside the pattern is always a word
// character (or never one) replaced by a class that consumes the neighbour
// outside: \bcat becomes (?:\A|\W)cat. Only the yes/no answer is preserved,
// not the match's extent.
std::vector<KeywordForm> keyword_forms(const Node& node);

// The RE2 text of a lead or trail.
std::string edge_re2(Edge edge, bool lead);

// One form as a tree, for engines that take the intermediate form.
Node keyword_node(const KeywordForm& form);

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_RE2_LOWERING_H_
