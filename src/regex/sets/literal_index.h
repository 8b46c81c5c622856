// A multi-literal search for many keywords at once: the keywords' literal
// forms, case-folded to their representatives and written with a per-index
// symbol code (one byte for the characters the literals use most), in one
// trie with failure links (Aho-Corasick). A search folds the text as it
// reads it, one code point at a time, so its cost grows with the text and
// not with the number of keywords; each literal found is a candidate, and
// only candidates whose form asks more than the folded literal (an
// assertion, a case-sensitive character, a class narrower than a case
// orbit) are checked against the text around them. Built once, then
// immutable: safe to search from many threads.
#ifndef VURN_REGEX_SETS_LITERAL_INDEX_H_
#define VURN_REGEX_SETS_LITERAL_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "regex/sets/literal_form.h"
#include "regex/syntax/fold_table.h"

namespace vurn::regex {

class LiteralIndex {
 public:
  static constexpr std::uint32_t NONE =
      std::numeric_limits<std::uint32_t>::max();

  // Adds one form of keyword `keyword`, before build(); false when the
  // index is full (the keyword must then be searched some other way).
  bool add(std::uint32_t keyword, const LiteralForm& form);

  // Builds the trie from the forms added; call once, before searching.
  void build();

  bool empty() const { return forms.empty(); }

  // Where a form matched: bytes [start, end) of the text.
  struct Occurrence {
    std::size_t start = 0;
    std::size_t end = 0;
  };

  // The lowest keyword below `below` with a form that matches somewhere in
  // `text`, or NONE. With `any`, the first such keyword found instead of the
  // lowest: enough for a yes/no answer and cheaper. With `where`, the
  // earliest-ending occurrence of the keyword answered.
  std::uint32_t search(std::string_view text, std::uint32_t below, bool any,
                       Occurrence* where = nullptr) const;

  // A search of one text carried over several calls, a stretch at a time.
  struct Cursor {
    std::size_t pos = 0;      // where the next stretch begins
    std::uint32_t state = 0;  // the trie's state there
  };
  // search() with `any`, reading from `cursor` to `to` (a character
  // boundary): a keyword with an occurrence that ends by then (its checks
  // read the whole text), or NONE and the cursor moved on.
  std::uint32_t search_until(std::string_view text, std::size_t to,
                             Cursor& cursor) const;

 private:
  // What a form asks beyond its folded literal, at one place.
  struct Check {
    enum class Kind : std::uint8_t { Look, CodePoint, Class };
    std::uint32_t at;  // step index
    Kind kind;
    Look look;            // Kind::Look
    std::uint32_t value;  // the code point, or the class's index
  };
  struct Form {
    std::uint32_t keyword;
    std::uint32_t steps;  // code points in a match
    std::uint32_t checks_begin;
    std::uint32_t checks_end;
  };
  struct Node {
    std::uint32_t edges;  // first edge in edge_bytes / edge_targets
    std::uint32_t edge_count;
    std::uint32_t fail;    // longest proper suffix that is in the trie
    std::uint32_t report;  // first terminal on the failure chain, or NONE
  };
  struct Terminal {
    std::uint32_t forms_begin;  // in terminal_forms, ordered by keyword
    std::uint32_t forms_end;
    std::uint32_t next;  // the next terminal on the failure chain, or NONE
  };

  // How a set's characters are written as symbols: the first `singles`
  // characters (the most frequent) as one byte, the next 64 * `twos` as two,
  // the rest as three.
  struct Layout {
    std::uint32_t singles;
    std::uint32_t twos;
    static Layout for_symbols(std::size_t count);
    // Character k's symbol bytes, packed: from the low end, their number in
    // the top byte.
    std::uint32_t bytes(std::size_t k) const;
  };

  std::uint32_t child(std::uint32_t node, std::uint8_t byte) const;
  // Moves take and give states as encoded by build(): a shallow state's row
  // offset, or a deep state's index with DEEP set; times two, plus one when
  // the state reports.
  static constexpr std::uint32_t DEEP = 0x80000000;
  std::uint32_t node_of(std::uint32_t state) const;
  std::uint32_t next_state(std::uint32_t state, std::uint8_t cls) const;
  // The symbol of the character at `pos` read by the full decoder; moves
  // `pos` past it.
  [[gnu::noinline]] std::uint32_t wide_symbol(std::string_view text,
                                              std::size_t& pos) const;
  void assign_symbols();
  std::uint32_t symbol_of(char32_t folded) const;
  // The symbol of a BMP character from its block's page.
  static std::uint32_t page_symbol(const std::uint16_t* page_index,
                                   const std::uint32_t* page_symbols,
                                   char32_t c) {
    return page_symbols[std::size_t{page_index[c >> 8]} * 256 + (c & 0xFF)];
  }
  void build_dense(const std::vector<std::uint32_t>& depth, std::size_t bytes);
  static std::size_t form_start(const Form& form, std::string_view text,
                                std::size_t end);
  bool verify(const Form& form, std::string_view text, std::size_t end) const;
  bool reports(std::uint32_t terminal, std::string_view text, std::size_t end,
               std::uint32_t& best, bool any, Occurrence* where) const;
  // The search loop: from `cursor` to `to`.
  std::uint32_t scan(std::string_view text, std::size_t to, Cursor& cursor,
                     std::uint32_t below, bool any, Occurrence* where) const;

  // Build input: each form's folded literal with its form index.
  std::vector<std::pair<std::string, std::uint32_t>> pending;
  std::size_t literal_bytes = 0;

  std::vector<Form> forms;
  std::vector<Check> checks;
  std::vector<CharClass> classes;
  std::vector<Node> nodes;  // 0 is the root
  // Sorted per node; bytes while building, their classes once built.
  std::vector<std::uint8_t> edge_bytes;
  std::vector<std::uint32_t> edge_targets;
  // Complete moves (failure links already followed) for the shallow
  // states, where a search spends most of its time: rows of `row_width`
  // entries (one per class, and padding) for states 0 .. dense_count - 1
  // (breadth-first order puts the shallow states first). Deeper states use
  // their edges and failure links.
  std::vector<std::uint32_t> dense;
  std::uint32_t dense_count = 0;
  std::uint32_t row_width = 0;
  // Bytes no literal holds share class 0.
  std::uint8_t byte_class[256] = {};
  // Symbols: the search reads the folded text as one to three bytes per
  // character, fewer for the characters the literals use most; characters
  // no literal holds read as one byte no literal holds. Packed as
  // Layout::bytes() gives them, each byte replaced by its class once built;
  // pages of 256 per BMP block that has any.
  std::uint32_t ascii_symbol[128] = {};
  std::vector<std::uint32_t> two_byte_symbol;  // U+0080 .. U+07FF
  std::vector<std::uint16_t> page_of;          // per BMP block; 0 = none
  std::vector<std::uint32_t> pages;
  std::vector<std::pair<char32_t, std::uint32_t>> supplementary;  // sorted
  std::unordered_map<char32_t, std::size_t> frequency;  // while adding
  std::vector<Terminal> terminals;
  std::vector<std::uint32_t> terminal_forms;
  std::uint32_t lowest = NONE;     // the lowest keyword with a form
  std::uint32_t longest_form = 0;  // code points in the longest form
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_LITERAL_INDEX_H_
