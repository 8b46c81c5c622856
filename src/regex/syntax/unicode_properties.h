// Resolves the named classes of the pattern dialect to code-point sets:
// \p{..} queries (general categories, scripts, script extensions, binary
// properties, Age and the word, sentence and grapheme-cluster break
// properties, under any of their aliases with loose matching), the Perl
// classes \d \s \w and the ASCII classes [[:alpha:]]. Pure functions over
// the generated tables; thread-safe.
#ifndef VURN_REGEX_SYNTAX_UNICODE_PROPERTIES_H_
#define VURN_REGEX_SYNTAX_UNICODE_PROPERTIES_H_

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "regex/syntax/char_class.h"

namespace vurn::regex {

// Loose matching of property names and values: ASCII case, spaces, '-' and
// '_' are ignored, as is a leading "is" ("IsGreek" is "greek").
std::string normalize_name(std::string_view name);

// `name` alone (\pL, \p{Greek}, \p{Alphabetic}) or a name and a value
// (\p{sc=Greek}, \p{Script_Extensions:Greek}, \p{age=3.0}, \p{wb=ALetter}).
// The set, or the error message.
std::variant<CharClass, std::string> unicode_property(std::string_view name);
std::variant<CharClass, std::string> unicode_property(std::string_view name,
                                                      std::string_view value);

enum class PerlClass { Digit, Space, Word };
CharClass perl_class(PerlClass which, bool unicode);

// [[:name:]] without the brackets and colons; empty when unknown.
std::optional<CharClass> ascii_class(std::string_view name);

// True for the code points \w matches in Unicode mode.
bool is_word_char(char32_t c);

}  // namespace vurn::regex

#endif  // VURN_REGEX_SYNTAX_UNICODE_PROPERTIES_H_
