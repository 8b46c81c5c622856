/*
 * Set algebra on a vector of ranges kept canonical: sorted by lo, with no two ranges overlapping
 * or touching. The add overloads append and then rely on canonicalize to sort and merge, while
 * negate and intersect walk the canonical order and emit canonical output directly; subtract,
 * symmetric_difference, subset_of and disjoint are built from those two. Surrogates are split out
 * in add and negate, so the ranges those two produce hold none of them. case_fold widens the class
 * with the members of each fold orbit found in the shared tables.
 */
#include "regex/syntax/char_class.h"

#include <algorithm>

namespace vurn::regex {
namespace {

using unicode::Range;

constexpr char32_t SURROGATE_LO = 0xD800;
constexpr char32_t SURROGATE_HI = 0xDFFF;

}  // namespace

// Halves [lo, hi) by comparing c with the middle range's ends, so the table must be sorted and
// disjoint; in {0x30-0x39, 0x41-0x5A}, c = 0x42 moves past the first range and lands in the
// second.
bool contains(unicode::RangeSpan span, char32_t c) {
  std::size_t lo = 0;
  std::size_t hi = span.size;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (span.data[mid].hi < c) {
      lo = mid + 1;
    } else if (span.data[mid].lo > c) {
      hi = mid;
    } else {
      return true;
    }
  }
  return false;
}

CharClass CharClass::range(char32_t lo, char32_t hi) {
  CharClass result;
  result.add(lo, hi);
  return result;
}

// Copies the table as it stands, without canonicalize, so the span must already be sorted and
// merged.
CharClass CharClass::from(unicode::RangeSpan span) {
  CharClass result;
  result.ranges.assign(span.data, span.data + span.size);
  return result;
}

CharClass CharClass::any() { return range(0, MAX_CODE_POINT); }

void CharClass::add(char32_t lo, char32_t hi) {
  if (lo > hi) return;
  // Surrogates are not scalar values: split them out.
  if (lo <= SURROGATE_HI && hi >= SURROGATE_LO) {
    // A range such as 0xD000-0xE100 keeps 0xD000-0xD7FF and 0xE000-0xE100.
    if (lo < SURROGATE_LO) ranges.push_back({lo, SURROGATE_LO - 1});
    if (hi > SURROGATE_HI) ranges.push_back({SURROGATE_HI + 1, hi});
  } else {
    ranges.push_back({lo, hi});
  }
  canonicalize();
}

void CharClass::add(const CharClass& other) {
  ranges.insert(ranges.end(), other.ranges.begin(), other.ranges.end());
  canonicalize();
}

void CharClass::canonicalize() {
  std::sort(ranges.begin(), ranges.end(),
            [](const Range& a, const Range& b) { return a.lo < b.lo; });
  std::size_t out = 0;
  for (const Range& r : ranges) {
    // The +1 merges touching ranges too: 0x41-0x43 and 0x44-0x46 become 0x41-0x46.
    if (out > 0 && r.lo <= ranges[out - 1].hi + 1) {
      ranges[out - 1].hi = std::max(ranges[out - 1].hi, r.hi);
    } else {
      ranges[out++] = r;
    }
  }
  ranges.resize(out);
}

void CharClass::negate() {
  std::vector<Range> result;
  char32_t next = 0;
  for (const Range& r : ranges) {
    // The gaps between canonical ranges form the complement: removing 0x41-0x5A from the full
    // range leaves 0-0x40 and 0x5B-0x10FFFF, whose surrogates the loop below then cuts out.
    if (r.lo > next) result.push_back({next, r.lo - 1});
    next = r.hi + 1;
  }
  if (next <= MAX_CODE_POINT) result.push_back({next, MAX_CODE_POINT});
  ranges.clear();
  for (const Range& r : result) {
    if (r.lo <= SURROGATE_HI && r.hi >= SURROGATE_LO) {
      if (r.lo < SURROGATE_LO) ranges.push_back({r.lo, SURROGATE_LO - 1});
      if (r.hi > SURROGATE_HI) ranges.push_back({SURROGATE_HI + 1, r.hi});
    } else {
      ranges.push_back(r);
    }
  }
}

void CharClass::intersect(const CharClass& other) {
  std::vector<Range> result;
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < ranges.size() && j < other.ranges.size()) {
    const char32_t lo = std::max(ranges[i].lo, other.ranges[j].lo);
    const char32_t hi = std::min(ranges[i].hi, other.ranges[j].hi);
    if (lo <= hi) result.push_back({lo, hi});
    // Advancing the range that ends first is enough, since it cannot reach any later range of the
    // other class; the results come out sorted and disjoint.
    if (ranges[i].hi < other.ranges[j].hi) {
      ++i;
    } else {
      ++j;
    }
  }
  ranges = std::move(result);
}

void CharClass::subtract(const CharClass& other) {
  CharClass inverse = other;
  inverse.negate();
  intersect(inverse);
}

void CharClass::symmetric_difference(const CharClass& other) {
  // The intersection is taken before add changes this class, so the result is the union minus the
  // intersection.
  CharClass both = *this;
  both.intersect(other);
  add(other);
  subtract(both);
}

void CharClass::case_fold() {
  using unicode::FOLD_INDEX;
  using unicode::FOLD_INDEX_COUNT;
  using unicode::FOLD_MEMBERS;
  // Only the original ranges are visited, so the single code points appended below are not scanned
  // again; each range is copied because push_back may reallocate.
  const std::size_t original = ranges.size();
  for (std::size_t k = 0; k < original; ++k) {
    const Range r = ranges[k];
    const unicode::FoldEntry* first =
        std::lower_bound(FOLD_INDEX, FOLD_INDEX + FOLD_INDEX_COUNT, r.lo,
                         [](const unicode::FoldEntry& e, char32_t c) {
                           return e.code_point < c;
                         });
    for (const unicode::FoldEntry* e = first;
         e != FOLD_INDEX + FOLD_INDEX_COUNT && e->code_point <= r.hi; ++e) {
      for (std::size_t m = 0; m < e->count; ++m) {
        const char32_t member = FOLD_MEMBERS[e->start + m];
        ranges.push_back({member, member});
      }
    }
  }
  canonicalize();
}

bool CharClass::contains(char32_t c) const {
  return regex::contains({ranges.data(), ranges.size()}, c);
}

bool CharClass::subset_of(const CharClass& other) const {
  CharClass rest = *this;
  rest.subtract(other);
  return rest.empty();
}

bool CharClass::disjoint(const CharClass& other) const {
  CharClass both = *this;
  both.intersect(other);
  return both.empty();
}

bool operator==(const CharClass& a, const CharClass& b) {
  return std::equal(a.ranges.begin(), a.ranges.end(), b.ranges.begin(),
                    b.ranges.end(),
                    [](const unicode::Range& x, const unicode::Range& y) {
                      return x.lo == y.lo && x.hi == y.hi;
                    });
}

}  // namespace vurn::regex
