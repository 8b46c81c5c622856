// Code-point tables of the Unicode Character Database, generated into
// unicode_tables.cc by scripts/gen_unicode_tables.py: general categories,
// scripts, script extensions, binary properties, Age and the text-break
// properties, the Perl word class, simple case-folding orbits and the alias
// tables for loose name matching. Every set is sorted, non-overlapping and
// free of surrogates. Constant data; thread-safe.
#ifndef VURN_REGEX_SYNTAX_UNICODE_TABLES_H_
#define VURN_REGEX_SYNTAX_UNICODE_TABLES_H_

#include <cstddef>
#include <cstdint>

namespace vurn::regex::unicode {

struct Range {
  char32_t lo;
  char32_t hi;
};

struct RangeSpan {
  const Range* data;
  std::size_t size;
};

// A property value by its canonical long name ("Uppercase_Letter", "Greek").
struct NamedSet {
  const char* name;
  RangeSpan ranges;
};

// A loosely normalized alias and the canonical name it stands for.
struct Alias {
  const char* normalized;
  const char* canonical;
};

// One member of a case-folding orbit: its orbit is FOLD_MEMBERS[start,
// start + count), sorted, the member itself included.
struct FoldEntry {
  char32_t code_point;
  std::uint16_t start;
  std::uint8_t count;
};

// Sorted by name.
extern const NamedSet GENERAL_CATEGORIES[];
extern const std::size_t GENERAL_CATEGORIES_COUNT;
extern const NamedSet SCRIPTS[];
extern const std::size_t SCRIPTS_COUNT;
extern const NamedSet SCRIPT_EXTENSIONS[];
extern const std::size_t SCRIPT_EXTENSIONS_COUNT;
extern const NamedSet BINARY_PROPERTIES[];
extern const std::size_t BINARY_PROPERTIES_COUNT;

// A property matched by value (\p{wb=ALetter}): its values, and their
// aliases sorted by normalized alias. Age lists its versions oldest first,
// each set holding the code points assigned in exactly that version; the
// others list their values by name.
struct EnumeratedProperty {
  const char* name;  // canonical property name: "Age", "Word_Break"
  const NamedSet* values;
  std::size_t value_count;
  const Alias* aliases;
  std::size_t alias_count;
};

// Sorted by name.
extern const EnumeratedProperty ENUMERATED_PROPERTIES[];
extern const std::size_t ENUMERATED_PROPERTIES_COUNT;

// Alphabetic, marks, decimal digits, connector punctuation, Join_Control.
extern const RangeSpan PERL_WORD;

// Sorted by normalized alias.
extern const Alias GENERAL_CATEGORY_ALIASES[];
extern const std::size_t GENERAL_CATEGORY_ALIASES_COUNT;
extern const Alias SCRIPT_ALIASES[];
extern const std::size_t SCRIPT_ALIASES_COUNT;
extern const Alias PROPERTY_ALIASES[];
extern const std::size_t PROPERTY_ALIASES_COUNT;

// Sorted by code point; only code points whose orbit has two or more members.
extern const char32_t FOLD_MEMBERS[];
extern const FoldEntry FOLD_INDEX[];
extern const std::size_t FOLD_INDEX_COUNT;

extern const char UNICODE_VERSION[];

}  // namespace vurn::regex::unicode

#endif  // VURN_REGEX_SYNTAX_UNICODE_TABLES_H_
