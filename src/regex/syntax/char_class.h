// A set of Unicode scalar values kept as sorted, non-overlapping, non-adjacent
// ranges: what every class of a pattern (a literal, the dot, a bracketed
// class, \w, \p{..}) is resolved to before matching. Set algebra for the
// class operators, and closure under simple case folding. A plain value;
// not synchronised.
#ifndef VURN_REGEX_SYNTAX_CHAR_CLASS_H_
#define VURN_REGEX_SYNTAX_CHAR_CLASS_H_

#include <cstddef>
#include <vector>

#include "regex/syntax/unicode_tables.h"

namespace vurn::regex {

inline constexpr char32_t MAX_CODE_POINT = 0x10FFFF;

class CharClass {
 public:
  CharClass() = default;
  static CharClass of(char32_t c) { return range(c, c); }
  static CharClass range(char32_t lo, char32_t hi);
  static CharClass from(unicode::RangeSpan span);
  static CharClass any();  // every scalar value

  void add(char32_t lo, char32_t hi);
  void add(const CharClass& other);
  void negate();
  void intersect(const CharClass& other);
  void subtract(const CharClass& other);
  void symmetric_difference(const CharClass& other);
  // Adds every code point that simple case folding makes equivalent to a
  // member (K, k and the Kelvin sign; s, S and the long s; the sigmas).
  void case_fold();

  bool contains(char32_t c) const;
  bool empty() const { return ranges.empty(); }
  bool is_ascii() const { return ranges.empty() || ranges.back().hi < 0x80; }
  bool is_single() const {
    return ranges.size() == 1 && ranges[0].lo == ranges[0].hi;
  }
  bool subset_of(const CharClass& other) const;
  bool disjoint(const CharClass& other) const;
  const std::vector<unicode::Range>& items() const { return ranges; }

  friend bool operator==(const CharClass& a, const CharClass& b);

 private:
  void canonicalize();

  std::vector<unicode::Range> ranges;
};

// Binary search in a sorted range table.
bool contains(unicode::RangeSpan span, char32_t c);

}  // namespace vurn::regex

#endif  // VURN_REGEX_SYNTAX_CHAR_CLASS_H_
