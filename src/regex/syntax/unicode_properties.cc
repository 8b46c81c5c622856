/*
 * Resolves the dialect's named classes to CharClass sets by looking names up in the generated
 * tables. A name or value is first loosened by normalize_name. find_alias then binary-searches an
 * alias table to get a canonical name, and find_set binary-searches a table of sets for that
 * name's ranges; both searches compare with strcmp, so they depend on the tables being sorted in
 * byte order. The one-argument unicode_property tries binary properties, then general categories,
 * then scripts, while the two-argument form dispatches on the property it names. Failures come
 * back as message strings in the variant. Perl and ASCII classes are built from fixed ranges or
 * from the same tables.
 */
#include "regex/syntax/unicode_properties.h"

#include <algorithm>
#include <cstring>

#include "regex/syntax/unicode_tables.h"

namespace vurn::regex {
namespace {

using unicode::Alias;
using unicode::NamedSet;

constexpr const char* PROPERTY_NOT_FOUND = "Unicode property not found";
constexpr const char* VALUE_NOT_FOUND = "Unicode property value not found";

// Binary search over a table sorted by `normalized` in strcmp order; returns the canonical name on
// an exact match, and nullptr when nothing matches, including for an empty table, where
// lower_bound returns end.
const char* find_alias(const Alias* table, std::size_t count,
                       const std::string& normalized) {
  const Alias* end = table + count;
  const Alias* it = std::lower_bound(
      table, end, normalized, [](const Alias& a, const std::string& key) {
        return std::strcmp(a.normalized, key.c_str()) < 0;
      });
  if (it == end || normalized != it->normalized) return nullptr;
  return it->canonical;
}

// Same search keyed by set name; the returned pointer is into the constant table itself.
const NamedSet* find_set(const NamedSet* table, std::size_t count,
                         const char* canonical) {
  const NamedSet* end = table + count;
  const NamedSet* it = std::lower_bound(table, end, canonical,
                                        [](const NamedSet& s, const char* key) {
                                          return std::strcmp(s.name, key) < 0;
                                        });
  if (it == end || std::strcmp(it->name, canonical) != 0) return nullptr;
  return it;
}

// "any", "ascii" and "assigned" are answered before the table lookup. "assigned" is the complement
// of "cn", and the result of that inner call is dereferenced unchecked, so the alias table must
// contain "cn".
std::optional<CharClass> general_category(const std::string& normalized) {
  if (normalized == "any") return CharClass::any();
  if (normalized == "ascii") return CharClass::range(0, 0x7F);
  if (normalized == "assigned") {
    CharClass result = *general_category("cn");
    result.negate();
    return result;
  }
  const char* canonical =
      find_alias(unicode::GENERAL_CATEGORY_ALIASES,
                 unicode::GENERAL_CATEGORY_ALIASES_COUNT, normalized);
  if (canonical == nullptr) return std::nullopt;
  const NamedSet* set = find_set(unicode::GENERAL_CATEGORIES,
                                 unicode::GENERAL_CATEGORIES_COUNT, canonical);
  if (set == nullptr) return std::nullopt;
  return CharClass::from(set->ranges);
}

// Scripts and script extensions share one alias table; `extensions` chooses which table of sets
// holds the ranges.
std::optional<CharClass> script(const std::string& normalized,
                                bool extensions) {
  const char* canonical = find_alias(unicode::SCRIPT_ALIASES,
                                     unicode::SCRIPT_ALIASES_COUNT, normalized);
  if (canonical == nullptr) return std::nullopt;
  const NamedSet* set =
      extensions
          ? find_set(unicode::SCRIPT_EXTENSIONS,
                     unicode::SCRIPT_EXTENSIONS_COUNT, canonical)
          : find_set(unicode::SCRIPTS, unicode::SCRIPTS_COUNT, canonical);
  if (set == nullptr) return std::nullopt;
  return CharClass::from(set->ranges);
}

// A value of Age or of a text-break property. An Age value stands for every
// code point assigned in that version or earlier.
std::optional<CharClass> enumerated_value(const char* property,
                                          const std::string& normalized) {
  const unicode::EnumeratedProperty* end =
      unicode::ENUMERATED_PROPERTIES + unicode::ENUMERATED_PROPERTIES_COUNT;
  const unicode::EnumeratedProperty* prop = std::find_if(
      unicode::ENUMERATED_PROPERTIES, end,
      [&](const auto& p) { return std::strcmp(p.name, property) == 0; });
  if (prop == end) return std::nullopt;
  const char* canonical =
      find_alias(prop->aliases, prop->alias_count, normalized);
  if (canonical == nullptr) return std::nullopt;
  const bool cumulative = std::strcmp(property, "Age") == 0;
  CharClass result;
  // Age values are listed oldest first, and each holds only the code points new in that version,
  // so every value up to and including the wanted one is added; for \p{age=3.0} that is the union
  // of all versions through 3.0. Other properties add just the wanted value. An alias whose
  // canonical name is missing from `values` ends in nullopt.
  for (std::size_t k = 0; k < prop->value_count; ++k) {
    const NamedSet& value = prop->values[k];
    const bool wanted = std::strcmp(value.name, canonical) == 0;
    if (wanted || cumulative) result.add(CharClass::from(value.ranges));
    if (wanted) return result;
  }
  return std::nullopt;
}

}  // namespace

// Drops a leading "is" in any case, every space, '_', '-' and byte of 0x80 or above, and
// lowercases ASCII letters: "IsLatin" gives "latin", " Greek " gives "greek" and
// "Changes_When_Casefolded" gives "changeswhencasefolded". Other bytes, such as tabs, '=' and
// digits, are kept.
std::string normalize_name(std::string_view name) {
  std::size_t start = 0;
  const bool starts_with_is = name.size() >= 2 &&
                              (name[0] == 'i' || name[0] == 'I') &&
                              (name[1] == 's' || name[1] == 'S');
  if (starts_with_is) start = 2;
  std::string out;
  for (std::size_t i = start; i < name.size(); ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    if (b == ' ' || b == '_' || b == '-' || b >= 0x80) continue;
    out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a')
                                       : static_cast<char>(b));
  }
  // "isc", the alias of ISO_Comment, would otherwise lose its "is".
  if (starts_with_is && out == "c") out = "isc";
  return out;
}

// Binary properties are tried first, through the property alias table. A name that is a property
// but not binary, like "Script", ends at the not-found return below instead of falling through to
// categories and scripts.
std::variant<CharClass, std::string> unicode_property(std::string_view name) {
  const std::string norm = normalize_name(name);
  // "cf", "sc" and "lc" are also aliases of properties (Case_Folding,
  // Script, Lowercase_Mapping); alone they name general categories.
  if (norm != "cf" && norm != "sc" && norm != "lc") {
    if (const char* property = find_alias(
            unicode::PROPERTY_ALIASES, unicode::PROPERTY_ALIASES_COUNT, norm)) {
      const NamedSet* set =
          find_set(unicode::BINARY_PROPERTIES, unicode::BINARY_PROPERTIES_COUNT,
                   property);
      if (set == nullptr) return std::string(PROPERTY_NOT_FOUND);
      return CharClass::from(set->ranges);
    }
  }
  if (auto gc = general_category(norm)) return *std::move(gc);
  if (auto sc = script(norm, false)) return *std::move(sc);
  return std::string(PROPERTY_NOT_FOUND);
}

// The property name must be a known alias. General_Category, Script and Script_Extensions have
// their own lookups; any other property must appear in ENUMERATED_PROPERTIES, so a known property
// without an entry there ends as "value not found".
std::variant<CharClass, std::string> unicode_property(std::string_view name,
                                                      std::string_view value) {
  const char* property =
      find_alias(unicode::PROPERTY_ALIASES, unicode::PROPERTY_ALIASES_COUNT,
                 normalize_name(name));
  if (property == nullptr) return std::string(PROPERTY_NOT_FOUND);
  const std::string norm = normalize_name(value);
  std::optional<CharClass> result;
  if (std::strcmp(property, "General_Category") == 0) {
    result = general_category(norm);
  } else if (std::strcmp(property, "Script") == 0) {
    result = script(norm, false);
  } else if (std::strcmp(property, "Script_Extensions") == 0) {
    result = script(norm, true);
  } else {
    result = enumerated_value(property, norm);
  }
  if (!result) return std::string(VALUE_NOT_FOUND);
  return *std::move(result);
}

// In Unicode mode, digit is general category Nd, space is White_Space and word is PERL_WORD.
// Without it, they are 0 to 9, tab through carriage return plus space (bytes 9 to 13 and 32), and
// [[:word:]]. The White_Space lookup is dereferenced unchecked, so that set must be in
// BINARY_PROPERTIES.
CharClass perl_class(PerlClass which, bool unicode) {
  switch (which) {
    case PerlClass::Digit:
      return unicode ? *general_category("nd") : CharClass::range('0', '9');
    case PerlClass::Space:
      if (unicode) {
        return CharClass::from(find_set(unicode::BINARY_PROPERTIES,
                                        unicode::BINARY_PROPERTIES_COUNT,
                                        "White_Space")
                                   ->ranges);
      } else {
        CharClass space = CharClass::range('\t', '\r');
        space.add(' ', ' ');
        return space;
      }
    case PerlClass::Word:
      if (unicode) return CharClass::from(unicode::PERL_WORD);
      return *ascii_class("word");
  }
  // Reached only for a value outside the enum; yields an empty class.
  return {};
}

// Each `ranges` string holds inclusive bound pairs read two bytes at a time: "punct" gives ! to /,
// : to @, [ to ` and { to ~, and "blank" gives tab and space as single-character ranges.
std::optional<CharClass> ascii_class(std::string_view name) {
  struct Entry {
    const char* name;
    const char* ranges;  // pairs of bounds
  };
  static constexpr Entry ENTRIES[] = {
      {"alnum", "09AZaz"},
      {"alpha", "AZaz"},
      {"ascii", "\x01\x7F"},
      {"blank", "\t\t  "},
      {"cntrl", "\x01\x1F\x7F\x7F"},
      {"digit", "09"},
      {"graph", "!~"},
      {"lower", "az"},
      {"print", " ~"},
      {"punct", "!/:@[`{~"},
      {"space", "\t\r  "},
      {"upper", "AZ"},
      {"word", "09AZ__az"},
      {"xdigit", "09AFaf"},
  };
  for (const Entry& e : ENTRIES) {
    if (name != e.name) continue;
    CharClass result;
    for (const char* p = e.ranges; *p != '\0'; p += 2) {
      result.add(static_cast<char32_t>(*p), static_cast<char32_t>(p[1]));
    }
    // NUL cannot sit in a C string: ascii and cntrl start at it.
    if (name == "ascii" || name == "cntrl") result.add(0, 0);
    return result;
  }
  return std::nullopt;
}

// Below 0x80 the test is just digits, letters and '_', with no table search; above, it searches
// PERL_WORD.
bool is_word_char(char32_t c) {
  if (c < 0x80) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
           (c >= 'a' && c <= 'z') || c == '_';
  }
  return contains(unicode::PERL_WORD, c);
}

}  // namespace vurn::regex
