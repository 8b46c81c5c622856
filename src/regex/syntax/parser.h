// Parser of the pattern dialect: Perl-style syntax in Unicode mode, with
// inline flags i m s U u x, nested classes with the set operators && -- ~~,
// \p{..} properties, and no look-around or back-references. Produces the
// intermediate form of ir.h with every class resolved to code points.
// Enforces the nesting limit (250 levels); rejects classes that can match
// nothing, and under (?-u) anything that could match invalid UTF-8 but the
// byte classes \W \S \D, which read one byte above ASCII. Pure function;
// thread-safe.
#ifndef VURN_REGEX_SYNTAX_PARSER_H_
#define VURN_REGEX_SYNTAX_PARSER_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "regex/syntax/ir.h"

namespace vurn::regex {

inline constexpr int NEST_LIMIT = 250;

struct ParseError {
  std::size_t offset;   // byte offset in the pattern where the error was seen
  std::string message;  // "unclosed group", "backreferences are not supported"
};

// The parsed pattern, or the first syntax error.
std::variant<Node, ParseError> parse(std::string_view pattern);

}  // namespace vurn::regex

#endif  // VURN_REGEX_SYNTAX_PARSER_H_
