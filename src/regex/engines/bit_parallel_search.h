// Whether a linear pattern matches anywhere in a text, by bit-parallel
// simulation of its position automaton (Shift-And, with optional and
// repeating positions): one bit per position of the pattern written out
// (q[a-z]{1,1000}Z is 1,002 positions), all of them stepped together with a
// few word operations per character. Its cost per character is fixed by the
// pattern's length, whatever the text, where a DFA of such a pattern thrashes
// (each q in the text starts a count of its own, so the sets of live
// positions hardly repeat) and the PikeVM steps every live position one by
// one.
//
// Linear: a sequence of code-point classes, each once or counted (x, x?,
// x*, x+, x{m,n}), with no alternation of longer pieces and no byte class;
// its first position must be required. Word-boundary assertions (\b, \B,
// ASCII or Unicode) may stand before a required position or at the end:
// a position behind one is entered only where it holds (the symbols tell
// the kind of word character), and a match that ends before one counts
// once the next character shows that it holds. Position i is
// live after a character when the first i + 1 positions can match text that
// ends there; an optional position can also be skipped, which the step
// applies to each run of them with one subtraction (the trick of Navarro and
// Raffinot's extended Shift-And). Immutable; safe to share between threads.
#ifndef VURN_REGEX_ENGINES_BIT_PARALLEL_SEARCH_H_
#define VURN_REGEX_ENGINES_BIT_PARALLEL_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/syntax/ir.h"

namespace vurn::regex {

class BitParallelSearch {
 public:
  // The most positions (bits) and distinct character symbols a search takes.
  static constexpr std::size_t MAX_POSITIONS = 4096;
  static constexpr std::size_t MAX_SYMBOLS = 64;

  // Patterns of up to one word of positions are left to RE2 and the lazy
  // DFA, which run them faster; longer ones take this search.
  static constexpr std::size_t LONG_PATTERN = 65;

  // The search for `node`, or null when it is not linear, has fewer than
  // `min_positions` positions or is too large.
  static std::unique_ptr<BitParallelSearch> build(
      const Node& node, std::size_t min_positions = LONG_PATTERN);

  // For a pattern whose last step asserts the end of the text (`\w{1,1000}$`)
  // and is linear before it: the search that reads the text backwards from
  // its end, with the pieces in reverse order. Null as build() is.
  static std::unique_ptr<BitParallelSearch> build_end_anchored(
      const Node& node, std::size_t min_positions = LONG_PATTERN);

  // True when the pattern matches somewhere in `text`; a byte that does not
  // start a valid character matches no position.
  bool matches(std::string_view text) const;

  // Of a search made by build_end_anchored: where the leftmost match starts
  // (every match ends at the end of the text), or nothing. Reads no further
  // back than the longest match.
  std::optional<std::size_t> end_anchored_start(std::string_view text) const;

  // The memory its tables take, in bytes.
  std::size_t bytes() const;

  // One piece of a linear pattern (defined in the source file).
  struct Piece;

 private:
  using Word = std::uint64_t;
  BitParallelSearch() = default;
  static std::unique_ptr<BitParallelSearch> from_pieces(
      const std::vector<Piece>& pieces, std::size_t min_positions);
  // One step over a character of symbol `symbol`; `start` lets the first
  // position begin there. True when the last position is live after it;
  // `any_live` tells whether any is.
  // `enter`, with assertions, masks the positions entered from the one
  // before (repeating ones keep themselves).
  bool step(Word* live, std::uint32_t symbol, bool start, bool& any_live,
            const Word* enter = nullptr) const;
  bool end_looks_hold(unsigned before, unsigned after) const;

  // The symbol of code point `c`: which positions' classes hold it.
  std::uint32_t symbol_of(char32_t c) const;

  std::size_t words = 0;         // words per bit vector
  std::size_t last = 0;          // the last position: a match when live
  std::vector<Word> loops;       // positions that may repeat
  std::vector<Word> optional;    // positions that may be skipped
  std::vector<Word> run_before;  // the position before each optional run
  std::vector<Word> run_last;    // the last position of each optional run
  std::vector<Word> masks;       // per symbol, the positions it may take
  // Assertions: per pair of kinds of character around a boundary (4 x 4),
  // the positions that may be entered there; those after the last position.
  static constexpr std::size_t KIND_PAIRS = 16;
  bool has_looks = false;
  std::vector<Word> entry;
  std::vector<Look> end_looks;
  std::vector<std::uint8_t> symbol_kind;  // per symbol, its kind of word
  std::uint8_t ascii_symbol[128] = {};
  // Above ASCII: the first code point of each stretch with one symbol.
  std::vector<char32_t> stretch_start;
  std::vector<std::uint8_t> stretch_symbol;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_BIT_PARALLEL_SEARCH_H_
