// The search form of a pattern: a smaller pattern that matches somewhere in
// a text exactly when the pattern does, for answers that need only whether
// there is a match (never where it is).
//
// A counted repetition at either edge of the pattern can be cut to its
// fewest copies: a match of X{m,n}R holds the match X{m}R (its last m
// copies and R), and a match of X{m}R is one of X{m,n}R; a repetition that
// may be left out (m = 0) at an edge goes entirely. So [a-z]{1,1000}Z
// searches as [a-z]Z, \w{0,1000}\d as \d and \w{1,1000}$ as \w$: automata
// that stay small, where the whole repetition makes a DFA track a thousand
// counts. Only the outermost edges are cut, through concatenations and
// each branch of an alternation; an assertion at an edge stays and ends the
// cut there, since it holds at that very position. A pattern with byte
// classes is left whole: a copy of one may end inside a character, where
// no match ends.
#ifndef VURN_REGEX_ENGINES_SEARCH_FORM_H_
#define VURN_REGEX_ENGINES_SEARCH_FORM_H_

#include "regex/syntax/ir.h"

namespace vurn::regex {

// Cuts `node` to its search form in place; true when anything changed.
bool cut_to_search_form(Node& node);

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_SEARCH_FORM_H_
