#include "regex/engines/bit_parallel_search.h"

#include <algorithm>
#include <array>
#include <utility>

#include "regex/engines/pike_vm.h"
#include "regex/syntax/char_class.h"
#include "regex/syntax/unicode_properties.h"

namespace vurn::regex {

// One piece of a linear pattern: a class, at least `min` and at most `max`
// times; or, without a class, a word-boundary assertion.
struct BitParallelSearch::Piece {
  const CharClass* cls;
  std::uint64_t min;
  std::uint64_t max;
  Look look = Look::WordUnicode;
};

namespace {

constexpr std::size_t WORD_BITS = 64;

using Piece = BitParallelSearch::Piece;

bool is_word_look(Look look) {
  return look == Look::WordUnicode || look == Look::NotWordUnicode ||
         look == Look::WordAscii || look == Look::NotWordAscii;
}

// Whether a word-boundary assertion holds between characters of the given
// kinds (WORD_UNICODE and WORD_ASCII bits).
constexpr unsigned WORD_UNICODE = 1;
constexpr unsigned WORD_ASCII = 2;
bool word_look_holds(Look look, unsigned before, unsigned after) {
  const bool unicode = ((before ^ after) & WORD_UNICODE) != 0;
  const bool ascii = ((before ^ after) & WORD_ASCII) != 0;
  switch (look) {
    case Look::WordUnicode:
      return unicode;
    case Look::NotWordUnicode:
      return !unicode;
    case Look::WordAscii:
      return ascii;
    case Look::NotWordAscii:
      return !ascii;
    default:
      return false;
  }
}

unsigned word_kind(char32_t c) {
  if (c > MAX_CODE_POINT || !is_word_char(c)) return 0;
  return c < 0x80 ? WORD_UNICODE | WORD_ASCII : WORD_UNICODE;
}

// The pieces of `node` in order, or false when it is not linear; with
// `looks`, word-boundary assertions are pieces too.
bool pieces_of(const Node& node, std::vector<Piece>& out, bool looks) {
  std::vector<const Node*> pending{&node};
  while (!pending.empty()) {
    const Node* n = pending.back();
    pending.pop_back();
    switch (n->kind) {
      case Node::Kind::Empty:
        break;
      case Node::Kind::Class:
        if (n->bytes) return false;
        out.push_back({&n->cls, 1, 1});
        break;
      case Node::Kind::Repeat: {
        const Node& body = n->subs[0];
        if (body.kind != Node::Kind::Class || body.bytes) return false;
        out.push_back({&body.cls, n->min, n->max});
        break;
      }
      case Node::Kind::Concat:
        for (auto sub = n->subs.rbegin(); sub != n->subs.rend(); ++sub) {
          pending.push_back(&*sub);
        }
        break;
      case Node::Kind::Look:
        if (!looks || !is_word_look(n->look)) return false;
        out.push_back({nullptr, 0, 0, n->look});
        break;
      case Node::Kind::Alternate:
        return false;
    }
  }
  return true;
}

void set_bit(std::vector<std::uint64_t>& bits, std::size_t i) {
  bits[i / WORD_BITS] |= std::uint64_t{1} << (i % WORD_BITS);
}

}  // namespace

std::unique_ptr<BitParallelSearch> BitParallelSearch::build(
    const Node& node, std::size_t min_positions) {
  std::vector<Piece> pieces;
  if (!pieces_of(node, pieces, true)) return nullptr;
  return from_pieces(pieces, min_positions);
}

std::unique_ptr<BitParallelSearch> BitParallelSearch::build_end_anchored(
    const Node& node, std::size_t min_positions) {
  if (node.kind != Node::Kind::Concat || node.subs.empty() ||
      node.subs.back().kind != Node::Kind::Look ||
      node.subs.back().look != Look::EndText) {
    return nullptr;
  }
  std::vector<Piece> pieces;
  for (std::size_t k = 0; k + 1 < node.subs.size(); ++k) {
    if (!pieces_of(node.subs[k], pieces, false)) return nullptr;
  }
  std::reverse(pieces.begin(), pieces.end());
  return from_pieces(pieces, min_positions);
}

std::unique_ptr<BitParallelSearch> BitParallelSearch::from_pieces(
    const std::vector<Piece>& pieces, std::size_t min_positions) {
  // Positions written out: each piece's required copies, then its optional
  // ones (or, unbounded, a repeating last copy).
  struct Position {
    std::size_t cls;  // index into `classes`
    bool optional;
    bool loops;
  };
  std::vector<Position> positions;
  std::vector<const CharClass*> classes;
  // Per position, the assertions between it and the one before (or the
  // text before the first); those after the last position.
  std::vector<std::pair<std::size_t, Look>> guards;
  std::vector<Look> pending_looks;
  for (const Piece& piece : pieces) {
    if (piece.cls == nullptr) {
      pending_looks.push_back(piece.look);
      continue;
    }
    const std::uint64_t extra = piece.max == UNBOUNDED
                                    ? (piece.min == 0 ? 1 : 0)
                                    : piece.max - piece.min;
    if (piece.max != UNBOUNDED && piece.max < piece.min) return nullptr;
    if (piece.min > MAX_POSITIONS || extra > MAX_POSITIONS ||
        positions.size() + piece.min + extra > MAX_POSITIONS) {
      return nullptr;
    }
    if (piece.min + extra == 0) {
      if (!pending_looks.empty()) return nullptr;  // one that may be skipped
      continue;
    }
    // The position after an assertion is entered only across it, so it must
    // be required: a skipped one would cross it elsewhere.
    if (!pending_looks.empty()) {
      if (piece.min == 0) return nullptr;
      for (const Look look : pending_looks) {
        guards.emplace_back(positions.size(), look);
      }
      pending_looks.clear();
    }
    std::size_t cls = 0;
    while (cls < classes.size() && !(*classes[cls] == *piece.cls)) ++cls;
    if (cls == classes.size()) {
      if (classes.size() == WORD_BITS) return nullptr;
      classes.push_back(piece.cls);
    }
    for (std::uint64_t k = 0; k < piece.min; ++k) {
      positions.push_back({cls, false, false});
    }
    for (std::uint64_t k = 0; k < extra; ++k) {
      positions.push_back({cls, true, false});
    }
    if (piece.max == UNBOUNDED) positions.back().loops = true;
  }
  // Each character may start the first position, which must be required;
  // optional positions at the end are live with the last required one.
  if (positions.empty() || positions.size() < min_positions ||
      positions.front().optional) {
    return nullptr;
  }

  std::unique_ptr<BitParallelSearch> out(new BitParallelSearch());
  out->end_looks = pending_looks;
  out->has_looks = !guards.empty() || !out->end_looks.empty();
  out->words = (positions.size() + WORD_BITS - 1) / WORD_BITS;
  out->last = positions.size() - 1;
  out->loops.assign(out->words, 0);
  out->optional.assign(out->words, 0);
  out->run_before.assign(out->words, 0);
  out->run_last.assign(out->words, 0);
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i].loops) set_bit(out->loops, i);
    if (!positions[i].optional) continue;
    set_bit(out->optional, i);
    if (!positions[i - 1].optional) set_bit(out->run_before, i - 1);
    if (i + 1 == positions.size() || !positions[i + 1].optional) {
      set_bit(out->run_last, i);
    }
  }

  // The code points split into stretches that no class tells apart; each
  // distinct set of classes holding a stretch is one symbol (symbol 0: no
  // class).
  std::vector<char32_t> bounds{0};
  const auto add_edges = [&](const CharClass& cls) {
    for (const unicode::Range& r : cls.items()) {
      bounds.push_back(r.lo);
      bounds.push_back(r.hi + 1);
    }
  };
  for (const CharClass* cls : classes) add_edges(*cls);
  // With assertions, a symbol also tells the kind of word character.
  if (out->has_looks) {
    add_edges(perl_class(PerlClass::Word, true));
    bounds.push_back(0x80);
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  std::vector<std::uint64_t> signatures{0};
  out->symbol_kind.assign(1, 0);
  for (const char32_t start : bounds) {
    std::uint64_t signature = 0;
    for (std::size_t k = 0; k < classes.size(); ++k) {
      if (classes[k]->contains(start)) signature |= std::uint64_t{1} << k;
    }
    const unsigned kind = out->has_looks ? word_kind(start) : 0;
    auto found = signatures.begin();
    while (found != signatures.end() &&
           !(*found == signature && out->symbol_kind[static_cast<std::size_t>(
                                        found - signatures.begin())] == kind)) {
      ++found;
    }
    if (found == signatures.end()) {
      if (signatures.size() == MAX_SYMBOLS) return nullptr;
      found = signatures.insert(signatures.end(), signature);
      out->symbol_kind.push_back(static_cast<std::uint8_t>(kind));
    }
    const auto symbol = static_cast<std::uint8_t>(found - signatures.begin());
    if (out->stretch_symbol.empty() || out->stretch_symbol.back() != symbol) {
      out->stretch_start.push_back(start);
      out->stretch_symbol.push_back(symbol);
    }
  }
  for (char32_t c = 0; c < 128; ++c) {
    const auto at = std::upper_bound(out->stretch_start.begin(),
                                     out->stretch_start.end(), c);
    out->ascii_symbol[c] =
        out->stretch_symbol[static_cast<std::size_t>(
                                at - out->stretch_start.begin()) -
                            1];
  }
  // Per pair of kinds around a boundary, the positions it may be entered
  // at: all but those behind an assertion that fails there.
  if (out->has_looks) {
    out->entry.assign(KIND_PAIRS * out->words, ~Word{0});
    for (unsigned before = 0; before < 4; ++before) {
      for (unsigned after = 0; after < 4; ++after) {
        Word* allowed = &out->entry[(before * 4 + after) * out->words];
        for (const auto& [at, look] : guards) {
          if (!word_look_holds(look, before, after)) {
            allowed[at / WORD_BITS] &= ~(Word{1} << (at % WORD_BITS));
          }
        }
      }
    }
  }
  out->masks.assign(signatures.size() * out->words, 0);
  for (std::size_t s = 0; s < signatures.size(); ++s) {
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (signatures[s] >> positions[i].cls & 1) {
        out->masks[s * out->words + i / WORD_BITS] |= Word{1}
                                                      << (i % WORD_BITS);
      }
    }
  }
  return out;
}

std::uint32_t BitParallelSearch::symbol_of(char32_t c) const {
  if (c < 128) return ascii_symbol[c];
  const auto at =
      std::upper_bound(stretch_start.begin(), stretch_start.end(), c);
  return stretch_symbol[static_cast<std::size_t>(at - stretch_start.begin()) -
                        1];
}

bool BitParallelSearch::step(Word* live, std::uint32_t symbol, bool start,
                             bool& any_live, const Word* enter) const {
  const Word* mask = &masks[std::size_t{symbol} * words];
  Word carry = start ? 1 : 0;
  Word borrow = 0;
  Word live_bits = 0;
  for (std::size_t w = 0; w < words; ++w) {
    const Word before = live[w];
    Word shifted = (before << 1) | carry;
    if (enter != nullptr) shifted &= enter[w];
    Word next = (shifted | (before & loops[w])) & mask[w];
    carry = before >> (WORD_BITS - 1);
    // Skipping optional positions: in each run, every position above the
    // lowest live one (or above a live position just before the run)
    // becomes live; the subtraction carries that up the run, across words
    // through `borrow`.
    const Word with_ends = next | run_last[w];
    const Word less = with_ends - run_before[w];
    const Word borrowed = (with_ends < run_before[w]) | (less < borrow);
    const Word difference = less - borrow;
    borrow = borrowed;
    next |= optional[w] & (~difference ^ with_ends);
    live[w] = next;
    live_bits |= next;
  }
  any_live = live_bits != 0;
  return (live[last / WORD_BITS] >> (last % WORD_BITS) & 1) != 0;
}

bool BitParallelSearch::matches(std::string_view text) const {
  std::array<Word, MAX_POSITIONS / WORD_BITS> live{};
  bool any_live = false;
  // With assertions: the kind of the character before, and whether a
  // match ended there (it counts once the assertions after it hold).
  unsigned before = 0;
  bool ended = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    const auto b0 = static_cast<unsigned char>(text[pos]);
    if (b0 < 0x80) {
      c = b0;
      ++pos;
    } else {
      const auto [code_point, width] = decode_utf8(text, pos);
      c = code_point;
      pos += width;
    }
    const std::uint32_t symbol = symbol_of(c);
    const Word* enter = nullptr;
    if (has_looks) {
      const unsigned kind = symbol_kind[symbol];
      if (ended && end_looks_hold(before, kind)) return true;
      enter = &entry[(before * 4 + kind) * words];
      before = kind;
    }
    // Nothing live and the first position cannot start here: the step
    // would leave nothing live.
    if (!any_live && (masks[std::size_t{symbol} * words] & 1) == 0) {
      ended = false;
      continue;
    }
    // The first position may start at every character.
    ended = step(live.data(), symbol, true, any_live, enter);
    if (ended && end_looks.empty()) return true;
  }
  return ended && end_looks_hold(before, 0);
}

bool BitParallelSearch::end_looks_hold(unsigned before, unsigned after) const {
  return std::all_of(end_looks.begin(), end_looks.end(), [&](Look look) {
    return word_look_holds(look, before, after);
  });
}

std::optional<std::size_t> BitParallelSearch::end_anchored_start(
    std::string_view text) const {
  std::array<Word, MAX_POSITIONS / WORD_BITS> live{};
  std::optional<std::size_t> leftmost;
  std::size_t pos = text.size();
  bool first = true;
  while (pos > 0) {
    std::size_t begin = pos - 1;
    while (begin > 0 && pos - begin < 4 &&
           is_continuation_byte(static_cast<unsigned char>(text[begin]))) {
      --begin;
    }
    const auto [c, width] = decode_utf8(text, begin);
    const char32_t read = begin + width == pos ? c : INVALID_CODE_POINT;
    pos = begin;
    bool any_live = false;
    // Anchored: the (reversed) first position only at the text's last
    // character.
    if (step(live.data(), symbol_of(read), first, any_live)) leftmost = pos;
    first = false;
    if (!any_live) break;
  }
  return leftmost;
}

std::size_t BitParallelSearch::bytes() const {
  return sizeof(*this) +
         (loops.size() + optional.size() + run_before.size() + run_last.size() +
          masks.size() + entry.size()) *
             sizeof(Word) +
         stretch_start.size() * sizeof(char32_t) + stretch_symbol.size() +
         symbol_kind.size() + end_looks.size() * sizeof(Look);
}

}  // namespace vurn::regex
