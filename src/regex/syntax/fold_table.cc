/*
 * Builds, once, the case-fold representative of every BMP code point, a bitmap of the BMP blocks
 * of 256 that fold to themselves, and a word-character bitmap up to U+10FFFF; code points above
 * the BMP are folded by a binary search in the fold index instead.
 */
#include "regex/syntax/fold_table.h"

#include <algorithm>

#include "regex/syntax/unicode_properties.h"
#include "regex/syntax/unicode_tables.h"

namespace vurn::regex {
namespace {

using unicode::FOLD_INDEX;
using unicode::FOLD_INDEX_COUNT;
using unicode::FOLD_MEMBERS;

// The orbit's members are stored sorted, so the first is the smallest.
char32_t orbit_representative(char32_t c) {
  const unicode::FoldEntry* end = FOLD_INDEX + FOLD_INDEX_COUNT;
  const unicode::FoldEntry* e = std::lower_bound(
      FOLD_INDEX, end, c, [](const unicode::FoldEntry& entry, char32_t key) {
        return entry.code_point < key;
      });
  // A code point with no fold entry is its own representative.
  if (e == end || e->code_point != c) return c;
  return FOLD_MEMBERS[e->start];
}

}  // namespace

const FoldTable& FoldTable::get() {
  // Never destroyed: checks on other threads may still read it while the
  // process exits.
  static const FoldTable& TABLE = *new FoldTable();
  return TABLE;
}

FoldTable::FoldTable() : bmp(BMP), word(WORD_BITS / 64) {
  // Identity first, so a code point missing from the fold index is its own representative.
  for (char32_t c = 0; c < BMP; ++c) bmp[c] = c;
  for (std::size_t k = 0; k < FOLD_INDEX_COUNT; ++k) {
    const char32_t c = FOLD_INDEX[k].code_point;
    if (c < BMP) bmp[c] = FOLD_MEMBERS[FOLD_INDEX[k].start];
  }
  for (char32_t block = 0; block < BMP >> 8; ++block) {
    bool same = true;
    for (char32_t c = block << 8; c < (block + 1) << 8 && same; ++c) {
      same = bmp[c] == c;
    }
    // Blocks number fewer than 256, so block >> 6 picks one of the four words.
    if (same) unchanged[block >> 6] |= std::uint64_t{1} << (block & 63);
  }
  const auto set_word = [&](char32_t c) {
    word[c >> 6] |= std::uint64_t{1} << (c & 63);
  };
  for (char32_t c = 0; c < 0x80; ++c) {
    if (is_word_char(c)) set_word(c);
  }
  for (std::size_t k = 0; k < unicode::PERL_WORD.size; ++k) {
    const unicode::Range r = unicode::PERL_WORD.data[k];
    // ASCII comes from is_word_char above, so the table's ranges are clipped to start at 0x80.
    for (char32_t c = std::max<char32_t>(r.lo, 0x80); c <= r.hi; ++c) {
      set_word(c);
    }
  }
}

char32_t FoldTable::fold_supplementary(char32_t c) const {
  if (c >= WORD_BITS) return c;
  return orbit_representative(c);
}

}  // namespace vurn::regex
