// A lazily built DFA that answers whether a program matches anywhere in a
// text, and where the earliest match ends, for the patterns the other engines
// search slowly: counted repetitions of large Unicode classes (where RE2's
// DFA, stepping UTF-8 bytes, holds each live copy's byte automaton in every
// state and runs out of its memory budget) and Unicode word boundaries on text
// that is not ASCII. It steps code points: the classes of the program split
// the code points into a small alphabet of symbols that no class tells apart,
// and a state is the set of program counters live before a character together
// with the kind of character before it (for the assertions). States and their
// moves are built as the text needs them, in a cache of at most 1 MiB (plus a
// few words per program instruction) that each thread keeps for each of the
// last few DFAs it searched, so no search locks or writes memory another
// thread reads; when the text makes it thrash, the DFA gives up, the thread
// frees the cache, and the caller runs the PikeVM. Reachability is all a yes/no
// answer needs, so the answers are the PikeVM's. Read backwards over the same
// alphabet, with the program's empty moves reversed, the DFA also tells where
// the leftmost match starts, so a find() need not run the PikeVM over every
// position where a match might begin. The tables built once are immutable; safe
// to share between threads.
#ifndef VURN_REGEX_ENGINES_LAZY_DFA_H_
#define VURN_REGEX_ENGINES_LAZY_DFA_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/engines/program.h"

namespace vurn::regex {

class DfaSearch;
class StartSearch;

class LazyDFA {
 public:
  // The DFAs whose states each thread keeps at once.
  static constexpr std::size_t CACHES_PER_THREAD = 8;

  // The DFA for `prog`, which must outlive it; null when its classes split
  // the code points into more symbols than the tables hold (or, for byte
  // steps, tell apart the bytes that continue a character).
  static std::unique_ptr<LazyDFA> build(const Program& prog);

  // Whether the program matches somewhere in `text`; nothing when the
  // cache thrashed and the DFA gave up.
  std::optional<bool> matches(std::string_view text) const;

  // Where the earliest-ending match in `text` ends (its byte offset), or
  // NO_MATCH; nothing when the DFA gave up. No match ends before it, so the
  // leftmost match starts at most one match length before it.
  static constexpr std::size_t NO_MATCH = static_cast<std::size_t>(-1);
  std::optional<std::size_t> earliest_end(std::string_view text) const;

  // A forward reading of one text carried over several calls, so a caller
  // can read a long text a stretch at a time and stop at the first match,
  // between stretches searching it some other way too.
  struct Cursor {
    std::size_t pos = 0;      // where the next stretch begins
    std::int32_t state = -1;  // the state there, or -1 before the text
    std::uint64_t epoch = 0;  // of the thread's cache that named the state
  };
  // earliest_end(), reading from `cursor` to `to` (a character boundary, or
  // the end of the text, which then counts for the assertions there): where
  // the earliest match ends if it is found by then, else NO_MATCH, and the
  // cursor moved on. A match that ends at `to` is seen by the next stretch.
  // The cursor is valid for the same text only; if the thread's cache
  // dropped its state meanwhile (the thread searched more DFAs than it keeps
  // caches for), the text is read again from its start.
  std::optional<std::size_t> earliest_end_until(std::string_view text,
                                                std::size_t to,
                                                Cursor& cursor) const;

  // Where the leftmost match in `text` starts, among the matches that
  // start at or after `lo` and end at or before `hi` (both character
  // boundaries; the text around them still counts for the assertions), or
  // NO_MATCH; nothing when the DFA gave up (its cache thrashed, or the
  // window is not valid UTF-8). Reads the window backwards from `hi`.
  std::optional<std::size_t> leftmost_start(std::string_view text,
                                            std::size_t lo,
                                            std::size_t hi) const;

  // Bytes the tables built once take.
  std::size_t bytes() const;

  // What a state remembers of the character before it.
  enum class Before : std::uint8_t { Start, Other, Newline, AsciiWord, Word };

 private:
  friend class DfaSearch;
  friend class StartSearch;
  LazyDFA() = default;

  static constexpr char32_t LOW = 0x800;    // below it, one table lookup
  static constexpr char32_t BMP = 0x10000;  // below it, two lookups

  // The symbol of `c`, which is at least LOW.
  std::uint32_t symbol_above_low(char32_t c) const {
    if (c < BMP) return blocks[block_of[c >> 8] * 256 + (c & 0xFF)];
    return start_symbol[interval_of(c)];
  }
  // The interval of `c` (at least BMP once built) in `starts`.
  std::size_t interval_of(char32_t c) const;
  std::optional<std::size_t> search(DfaSearch& cache, std::string_view text,
                                    std::size_t to, Cursor& cursor) const;
  std::optional<std::size_t> search_start(StartSearch& cache,
                                          std::string_view text, std::size_t lo,
                                          std::size_t hi) const;
  std::uint32_t symbol_of(char32_t c) const {
    return c < LOW ? low[c] : symbol_above_low(c);
  }
  bool contains(std::uint32_t symbol, std::uint16_t cls) const {
    return (members[symbol * member_words + cls / 64] >> (cls % 64)) & 1;
  }
  bool byte_in(std::uint8_t byte, std::uint16_t set) const {
    return (byte_sets[set][byte / 64] >> (byte % 64)) & 1;
  }

  const Program* prog = nullptr;
  std::uint64_t id = 0;  // unique in the process: names the DFA to caches
  // Per instruction: its deduplicated class, or for a byte step its byte set.
  std::vector<std::uint16_t> class_id;
  bool has_looks = false;

  // A program with byte steps (`(?-u:\W)`): they read the bytes of the
  // character a move reads, one by one, so a symbol also stands for a
  // character's width and its bytes, as those of `encoded` (a character
  // of the symbol).
  bool byte_mode = false;
  using ByteSet = std::array<std::uint64_t, 4>;
  std::vector<ByteSet> byte_sets;
  struct Encoded {
    std::size_t width = 0;
    std::array<std::uint8_t, 4> bytes{};
  };
  std::vector<Encoded> encoded;  // per symbol, in byte mode

  // The alphabet: symbols per code point below U+0800; for the rest of the
  // BMP, a table of 256 symbols per block of 256 code points (blocks alike
  // share one); above it, sorted interval starts with the symbol of each
  // interval (an invalid byte reads as U+110000, in the last interval).
  std::array<std::uint8_t, LOW> low{};
  std::array<std::uint16_t, BMP / 256> block_of{};
  std::vector<std::uint8_t> blocks;
  std::vector<char32_t> starts;
  std::vector<std::uint8_t> start_symbol;
  std::uint32_t symbols = 0;
  std::size_t member_words = 0;          // 64-bit words per symbol
  std::vector<std::uint64_t> members;    // symbol x class: contains
  std::vector<Before> kind;              // per symbol, as a previous character
  ReversedEmptyMoves reversed;           // for reading backwards
  std::vector<std::uint32_t> match_pcs;  // the Match instructions
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_LAZY_DFA_H_
