// Per-code-point answers the literal search asks for every character of a
// text: the representative of its simple case-folding orbit (the orbit's
// smallest member), and whether \w matches it in Unicode mode. Built once per
// process from the generated Unicode tables and shared by every keyword set;
// constant afterwards, so safe to read from any thread.
#ifndef VURN_REGEX_SYNTAX_FOLD_TABLE_H_
#define VURN_REGEX_SYNTAX_FOLD_TABLE_H_

#include <cstdint>
#include <vector>

namespace vurn::regex {

class FoldTable {
 public:
  // The process's table, built on first use.
  static const FoldTable& get();

  // Two code points are equal under simple case folding exactly when their
  // representatives are equal. Code points above U+10FFFF (invalid input)
  // are their own representative.
  char32_t fold(char32_t c) const {
    if (c < BMP) return bmp[c];
    return fold_supplementary(c);
  }

  // True when no code point of c's block of 256 folds to another: the
  // text's own bytes are then its folded bytes. False above the BMP.
  bool unchanged_block(char32_t c) const {
    if (c >= BMP) return false;
    return (unchanged[c >> 14] >> ((c >> 8) & 63)) & 1;
  }

  // \w in Unicode mode; false above U+10FFFF.
  bool is_word(char32_t c) const {
    if (c >= WORD_BITS) return false;
    return (word[c >> 6] >> (c & 63)) & 1;
  }

 private:
  static constexpr char32_t BMP = 0x10000;
  static constexpr char32_t WORD_BITS = 0x110000;

  FoldTable();
  char32_t fold_supplementary(char32_t c) const;

  std::vector<char32_t> bmp;        // representative per BMP code point
  std::uint64_t unchanged[4] = {};  // one bit per BMP block of 256
  std::vector<std::uint64_t> word;  // one bit per code point
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SYNTAX_FOLD_TABLE_H_
