#include "regex/sets/literal_index.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "regex/engines/pike_vm.h"
#include "regex/syntax/fold_table.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

constexpr char32_t NO_CHAR = 0xFFFFFFFF;  // beyond an edge of the text
// Above this many edges a node's edges are binary-searched.
constexpr std::uint32_t LINEAR_EDGES = 8;
// States at most this deep get complete rows of moves ...
constexpr std::uint32_t DENSE_DEPTH = 4;
// ... while the rows take at most this much, or this much per form.
constexpr std::size_t DENSE_BYTES = 256 << 10;
constexpr std::size_t DENSE_BYTES_PER_FORM = 768;
constexpr std::size_t DENSE_BYTES_MAX = 256 << 20;
// The trie has at most one state per symbol byte, and a character's symbol
// at most three bytes: this many UTF-8 bytes of literals keep every state
// number within the encoding of moves (below DEEP, times two).
constexpr std::size_t MAX_LITERAL_BYTES = std::size_t{1} << 28;
// Characters with a symbol: 63 of one byte, 4096 of two, 262144 of three.
constexpr std::size_t MAX_SYMBOLS = 63 + 4096 + 262144;
// The fewest literal forms for which two-byte characters get a table.
constexpr std::size_t TWO_BYTE_TABLE_FORMS = 64;
// A yes/no search reads a stretch of at least this many bytes as two
// halves side by side, when the text is mostly ASCII: in other scripts the
// halves' characters of different widths mispredict each other's branches
// and take back the gain.
constexpr std::size_t TWO_HALVES_BYTES = 1024;
constexpr std::size_t ASCII_SAMPLE_BYTES = 64;
constexpr std::size_t MAX_WIDE_IN_SAMPLE = 8;

// Whether the bytes at [from, from + ASCII_SAMPLE_BYTES) are nearly all
// ASCII.
bool mostly_ascii(const unsigned char* data, std::size_t from) {
  std::size_t wide = 0;
  for (std::size_t k = 0; k < ASCII_SAMPLE_BYTES; ++k) {
    wide += data[from + k] >> 7;
  }
  return wide <= MAX_WIDE_IN_SAMPLE;
}

// Where the code point that ends at `pos` starts; an invalid byte counts as
// one code point, as decode_utf8 reads it going forward.
std::size_t start_before(std::string_view text, std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 &&
         is_continuation_byte(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  if (start + decode_utf8(text, start).second == pos) return start;
  return pos - 1;
}

char32_t code_point_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return NO_CHAR;
  const std::size_t start = start_before(text, pos);
  return decode_utf8(text, start).first;
}

char32_t code_point_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return NO_CHAR;
  return decode_utf8(text, pos).first;
}

bool holds(const FoldTable& table, Look look, std::string_view text,
           std::size_t pos) {
  return look_holds(look, pos, text.size(), code_point_before(text, pos),
                    code_point_at(text, pos),
                    [&](char32_t c) { return table.is_word(c); });
}

// A text character's symbol bytes, packed: the bytes from the low end, their
// number in the top byte. Characters no literal holds are OTHER, one byte
// that no literal holds either.
constexpr std::uint32_t OTHER = 1u << 24;

// Symbols are single bytes from 0x01, then leads of two, then leads of
// three, all below TRAIL; trailing bytes are TRAIL and above. Disjoint
// ranges: a literal's match in the text's symbols always starts and ends at
// a character's edge.
constexpr std::uint32_t TRAIL = 0xC0;
constexpr std::size_t LEADS = TRAIL - 1;  // bytes 0x01 .. 0xBF

}  // namespace

LiteralIndex::Layout LiteralIndex::Layout::for_symbols(std::size_t count) {
  // As many single bytes as the characters allow: a character read as one
  // byte costs the search one move.
  if (count <= LEADS) return {static_cast<std::uint32_t>(count), 0};
  const std::size_t twos = (count - LEADS + 62) / 63;
  if (twos < LEADS)
    return {static_cast<std::uint32_t>(LEADS - twos),
            static_cast<std::uint32_t>(twos)};
  return {63, 64};  // leaves 64 leads of three: 262,144 characters
}

std::uint32_t LiteralIndex::Layout::bytes(std::size_t k) const {
  if (k < singles) return 1u << 24 | static_cast<std::uint32_t>(0x01 + k);
  k -= singles;
  if (k < std::size_t{twos} * 64) {
    return 2u << 24 | static_cast<std::uint32_t>(0x01 + singles + (k >> 6)) |
           (TRAIL + static_cast<std::uint32_t>(k & 63)) << 8;
  }
  k -= std::size_t{twos} * 64;
  return 3u << 24 |
         static_cast<std::uint32_t>(0x01 + singles + twos + (k >> 12)) |
         (TRAIL + static_cast<std::uint32_t>((k >> 6) & 63)) << 8 |
         (TRAIL + static_cast<std::uint32_t>(k & 63)) << 16;
}

bool LiteralIndex::add(std::uint32_t keyword, const LiteralForm& form) {
  Form f{keyword, static_cast<std::uint32_t>(form.steps.size()),
         static_cast<std::uint32_t>(checks.size()), 0};
  longest_form = std::max(longest_form, f.steps);
  std::string literal;
  std::size_t look = 0;
  for (std::uint32_t at = 0; at <= form.steps.size(); ++at) {
    for (; look < form.looks.size() && form.looks[look].at == at; ++look) {
      checks.push_back({at, Check::Kind::Look, form.looks[look].look, 0});
    }
    if (at == form.steps.size()) break;
    const LiteralStep& step = form.steps[at];
    text::append_utf8(literal, step.folded);
    if (step.whole_orbit) continue;
    if (step.cls->is_single()) {
      checks.push_back({at, Check::Kind::CodePoint, Look::StartText,
                        step.cls->items()[0].lo});
    } else {
      checks.push_back({at, Check::Kind::Class, Look::StartText,
                        static_cast<std::uint32_t>(classes.size())});
      classes.push_back(*step.cls);
    }
  }
  std::size_t unseen = 0;
  for (const LiteralStep& step : form.steps) {
    unseen += frequency.count(step.folded) == 0 ? 1 : 0;
  }
  if (literal_bytes + literal.size() > MAX_LITERAL_BYTES ||
      frequency.size() + unseen > MAX_SYMBOLS) {
    checks.resize(f.checks_begin);
    return false;
  }
  for (const LiteralStep& step : form.steps) ++frequency[step.folded];
  literal_bytes += literal.size();
  f.checks_end = static_cast<std::uint32_t>(checks.size());
  pending.emplace_back(std::move(literal),
                       static_cast<std::uint32_t>(forms.size()));
  forms.push_back(f);
  return true;
}

void LiteralIndex::build() {
  if (forms.empty()) return;  // search() answers NONE without a trie
  assign_symbols();
  std::sort(pending.begin(), pending.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return forms[a.second].keyword < forms[b.second].keyword;
  });
  // Breadth-first over the sorted literals: a node is the range of literals
  // sharing its prefix, so its children are consecutive runs and its edges
  // come out sorted; parents get their failure links before their children.
  struct Pending {
    std::uint32_t lo, hi, depth, parent;
    std::uint8_t byte;
  };
  std::vector<Pending> queue;
  std::vector<std::uint32_t> depth;
  queue.push_back({0, static_cast<std::uint32_t>(pending.size()), 0, 0, 0});
  for (std::size_t id = 0; id < queue.size(); ++id) {
    const Pending p = queue[id];
    Node node{static_cast<std::uint32_t>(edge_bytes.size()), 0, 0, NONE};
    std::uint32_t i = p.lo;
    if (i < p.hi && pending[i].first.size() == p.depth) {
      const auto first = static_cast<std::uint32_t>(terminal_forms.size());
      for (; i < p.hi && pending[i].first.size() == p.depth; ++i) {
        terminal_forms.push_back(pending[i].second);
      }
      node.report = static_cast<std::uint32_t>(terminals.size());
      terminals.push_back(
          {first, static_cast<std::uint32_t>(terminal_forms.size()), NONE});
    }
    while (i < p.hi) {
      const auto byte = static_cast<std::uint8_t>(pending[i].first[p.depth]);
      std::uint32_t j = i;
      while (j < p.hi &&
             static_cast<std::uint8_t>(pending[j].first[p.depth]) == byte) {
        ++j;
      }
      edge_bytes.push_back(byte);
      edge_targets.push_back(static_cast<std::uint32_t>(queue.size()));
      queue.push_back(
          {i, j, p.depth + 1, static_cast<std::uint32_t>(id), byte});
      i = j;
    }
    node.edge_count =
        static_cast<std::uint32_t>(edge_bytes.size()) - node.edges;
    if (p.depth >= 2) {
      std::uint32_t f = nodes[p.parent].fail;
      for (;;) {
        const std::uint32_t c = child(f, p.byte);
        if (c != NONE) {
          node.fail = c;
          break;
        }
        if (f == 0) break;
        f = nodes[f].fail;
      }
    }
    if (id > 0) {
      const std::uint32_t inherited = nodes[node.fail].report;
      if (node.report == NONE) {
        node.report = inherited;
      } else {
        terminals[node.report].next = inherited;
      }
    }
    nodes.push_back(node);
    depth.push_back(p.depth);
  }
  build_dense(depth, std::min(DENSE_BYTES_MAX,
                              std::max(DENSE_BYTES,
                                       DENSE_BYTES_PER_FORM * forms.size())));
  // From here on moves name a state by a number that leads straight to its
  // row when it has one (the row's offset) and to its node otherwise (the
  // index, with DEEP set), times two, plus one when the state reports a
  // literal: the search reads the next row without a multiplication and
  // tests the report bit without loading the state.
  const auto encode_state = [&](std::uint32_t& target) {
    const std::uint32_t report = nodes[target].report != NONE ? 1u : 0u;
    target = target < dense_count ? (target * row_width) << 1 | report
                                  : DEEP | target << 1 | report;
  };
  for (std::uint32_t& target : edge_targets) encode_state(target);
  for (std::uint32_t& target : dense) encode_state(target);
  // From here on the search reads byte classes, not bytes: the symbol
  // tables and the edges hold classes (in the same order as the bytes, so
  // edges stay sorted), and a row's entry is at state + class.
  for (std::uint8_t& b : edge_bytes) b = byte_class[b];
  const auto to_classes = [&](std::uint32_t& symbol) {
    std::uint32_t out = symbol & 0xFF000000u;
    for (std::uint32_t n = 0; n < symbol >> 24; ++n) {
      out |= std::uint32_t{byte_class[(symbol >> (8 * n)) & 0xFF]} << (8 * n);
    }
    symbol = out;
  };
  for (std::uint32_t& symbol : ascii_symbol) to_classes(symbol);
  for (std::uint32_t& symbol : two_byte_symbol) to_classes(symbol);
  for (std::uint32_t& symbol : pages) to_classes(symbol);
  for (auto& entry : supplementary) to_classes(entry.second);
  lowest = NONE;
  for (const Form& f : forms) lowest = std::min(lowest, f.keyword);
  pending.clear();
  pending.shrink_to_fit();
  nodes.shrink_to_fit();
  edge_bytes.shrink_to_fit();
  edge_targets.shrink_to_fit();
  checks.shrink_to_fit();
  forms.shrink_to_fit();
}

void LiteralIndex::assign_symbols() {
  // The most frequent characters get the shortest symbols.
  std::vector<std::pair<char32_t, std::size_t>> order(frequency.begin(),
                                                      frequency.end());
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second > b.second : a.first < b.first;
  });
  std::unordered_map<char32_t, std::uint32_t> symbol;
  symbol.reserve(order.size());
  page_of.clear();
  pages.clear();
  const Layout layout = Layout::for_symbols(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const char32_t c = order[k].first;
    const std::uint32_t bytes = layout.bytes(k);
    symbol[c] = bytes;
    if (c >= 0x10000) {
      supplementary.emplace_back(c, bytes);
      continue;
    }
    // ASCII reads its own table; pages exist only for sets whose literals
    // hold other BMP characters, so a set of ASCII words keeps none.
    if (c < 0x80) continue;
    if (page_of.empty()) {
      page_of.assign(256, 0);
      pages.assign(256, OTHER);  // page 0: no character has a symbol
    }
    if (page_of[c >> 8] == 0) {
      page_of[c >> 8] = static_cast<std::uint16_t>(pages.size() / 256);
      pages.resize(pages.size() + 256, OTHER);
    }
    pages[std::size_t{page_of[c >> 8]} * 256 + (c & 0xFF)] = bytes;
  }
  std::sort(supplementary.begin(), supplementary.end());
  const FoldTable& table = FoldTable::get();
  for (char32_t b = 0; b < 128; ++b) {
    const auto found = symbol.find(table.fold(b));
    ascii_symbol[b] = found == symbol.end() ? OTHER : found->second;
  }
  // Only sets with two-byte characters in their literals get the table,
  // and only sets of many literals: it takes 7.5 KiB, more than the rest of
  // a small set. Without it those characters take the general path.
  const bool two_byte_used =
      forms.size() >= TWO_BYTE_TABLE_FORMS &&
      std::any_of(order.begin(), order.end(), [](const auto& entry) {
        return entry.first >= 0x80 && entry.first < 0x800;
      });
  if (two_byte_used) {
    two_byte_symbol.resize(0x800 - 0x80);
    for (char32_t c = 0x80; c < 0x800; ++c) {
      two_byte_symbol[c - 0x80] = symbol_of(table.fold(c));
    }
  }
  std::unordered_map<char32_t, std::size_t>().swap(frequency);
  // Each literal rewritten from folded UTF-8 to symbol bytes.
  for (auto& [literal, form] : pending) {
    std::string out;
    for (std::size_t pos = 0; pos < literal.size();) {
      const auto [c, width] = decode_utf8(literal, pos);
      pos += width;
      for (std::uint32_t bytes = symbol[c], n = bytes >> 24; n > 0; --n) {
        out.push_back(static_cast<char>(bytes & 0xFF));
        bytes >>= 8;
      }
    }
    literal = std::move(out);
  }
}

std::uint32_t LiteralIndex::symbol_of(char32_t folded) const {
  // A folded character is its own fold, so the table read by raw ASCII
  // bytes serves folded ASCII (the fold of U+212A KELVIN SIGN is k).
  if (folded < 0x80) return ascii_symbol[folded];
  if (folded < 0x10000) {
    if (page_of.empty()) return OTHER;
    return page_symbol(page_of.data(), pages.data(), folded);
  }
  const auto at =
      std::lower_bound(supplementary.begin(), supplementary.end(),
                       std::pair<char32_t, std::uint32_t>{folded, 0});
  if (at == supplementary.end() || at->first != folded) return OTHER;
  return at->second;
}

void LiteralIndex::build_dense(const std::vector<std::uint32_t>& depth,
                               std::size_t bytes) {
  bool used[256] = {};
  for (const std::uint8_t b : edge_bytes) used[b] = true;
  std::uint32_t class_total = 1;
  for (std::size_t b = 0; b < 256; ++b) {
    if (used[b]) byte_class[b] = static_cast<std::uint8_t>(class_total++);
  }
  // Byte 0 (OTHER) is in no literal: at most 255 used bytes, plus class 0.
  // Rows a power of two apart would all fall into a few cache sets, so the
  // width is padded to an odd number of cache lines.
  constexpr std::uint32_t LINE = 64 / sizeof(std::uint32_t);
  std::uint32_t lines = (class_total + LINE - 1) / LINE;
  if (lines % 2 == 0) ++lines;
  row_width = lines * LINE;
  const std::size_t row = row_width * sizeof(std::uint32_t);
  while (dense_count < nodes.size() && depth[dense_count] <= DENSE_DEPTH &&
         (dense_count + 1) * row <= bytes) {
    ++dense_count;
  }
  if (dense_count == 0) dense_count = 1;  // the root always
  dense.assign(static_cast<std::size_t>(dense_count) * row_width, 0);
  // Breadth-first order: a state's failure target, shallower, has its row.
  for (std::uint32_t s = 0; s < dense_count; ++s) {
    std::uint32_t* out = dense.data() + static_cast<std::size_t>(s) * row_width;
    if (s > 0) {
      const std::uint32_t* fallback =
          dense.data() + static_cast<std::size_t>(nodes[s].fail) * row_width;
      std::copy(fallback, fallback + row_width, out);
    }
    const Node& n = nodes[s];
    for (std::uint32_t k = 0; k < n.edge_count; ++k) {
      out[byte_class[edge_bytes[n.edges + k]]] = edge_targets[n.edges + k];
    }
  }
}

std::uint32_t LiteralIndex::child(std::uint32_t node, std::uint8_t byte) const {
  const Node& n = nodes[node];
  const std::uint8_t* first = edge_bytes.data() + n.edges;
  if (n.edge_count <= LINEAR_EDGES) {
    for (std::uint32_t k = 0; k < n.edge_count; ++k) {
      if (first[k] == byte) return edge_targets[n.edges + k];
    }
    return NONE;
  }
  const std::uint8_t* last = first + n.edge_count;
  const std::uint8_t* at = std::lower_bound(first, last, byte);
  if (at == last || *at != byte) return NONE;
  return edge_targets[n.edges + static_cast<std::uint32_t>(at - first)];
}

std::uint32_t LiteralIndex::node_of(std::uint32_t state) const {
  if ((state & DEEP) != 0) return (state & ~DEEP) >> 1;
  return (state >> 1) / row_width;
}

std::uint32_t LiteralIndex::next_state(std::uint32_t state,
                                       std::uint8_t cls) const {
  std::uint32_t node = node_of(state);
  // A deep state: its edges, else its failure link, until a shallow one.
  for (;;) {
    if (node < dense_count) {
      return dense[static_cast<std::size_t>(node) * row_width + cls];
    }
    const std::uint32_t c = child(node, cls);
    if (c != NONE) return c;
    node = nodes[node].fail;
  }
}

std::size_t LiteralIndex::form_start(const Form& form, std::string_view text,
                                     std::size_t end) {
  std::size_t pos = end;
  for (std::uint32_t k = 0; k < form.steps; ++k) pos = start_before(text, pos);
  return pos;
}

bool LiteralIndex::verify(const Form& form, std::string_view text,
                          std::size_t end) const {
  if (form.checks_begin == form.checks_end) return true;
  std::size_t pos = form_start(form, text, end);
  std::uint32_t step = 0;
  for (std::uint32_t k = form.checks_begin; k < form.checks_end; ++k) {
    const Check& check = checks[k];
    if (check.at == form.steps) {
      pos = end;
      step = form.steps;
    }
    for (; step < check.at; ++step) pos += decode_utf8(text, pos).second;
    switch (check.kind) {
      case Check::Kind::Look:
        if (!holds(FoldTable::get(), check.look, text, pos)) return false;
        break;
      case Check::Kind::CodePoint:
        if (decode_utf8(text, pos).first != check.value) return false;
        break;
      case Check::Kind::Class:
        if (!classes[check.value].contains(decode_utf8(text, pos).first)) {
          return false;
        }
        break;
    }
  }
  return true;
}

bool LiteralIndex::reports(std::uint32_t terminal, std::string_view text,
                           std::size_t end, std::uint32_t& best, bool any,
                           Occurrence* where) const {
  for (; terminal != NONE; terminal = terminals[terminal].next) {
    const Terminal& t = terminals[terminal];
    for (std::uint32_t k = t.forms_begin; k < t.forms_end; ++k) {
      const Form& form = forms[terminal_forms[k]];
      if (form.keyword >= best) break;
      if (verify(form, text, end)) {
        best = form.keyword;
        // The text is read in order of ends, so this is the keyword's
        // earliest-ending occurrence: a lower keyword would be best already.
        if (where != nullptr) {
          *where = {form_start(form, text, end), end};
        }
        if (any || best == lowest) return true;
        break;
      }
    }
  }
  return false;
}

std::uint32_t LiteralIndex::wide_symbol(std::string_view text,
                                        std::size_t& pos) const {
  const FoldTable& table = FoldTable::get();
  const auto [c, width] = decode_utf8(text, pos);
  pos += width;
  if (c > MAX_CODE_POINT) return OTHER;
  return symbol_of(table.unchanged_block(c) ? c : table.fold(c));
}

std::uint32_t LiteralIndex::search(std::string_view text, std::uint32_t below,
                                   bool any, Occurrence* where) const {
  Cursor cursor;
  return scan(text, text.size(), cursor, below, any, where);
}

std::uint32_t LiteralIndex::search_until(std::string_view text, std::size_t to,
                                         Cursor& cursor) const {
  return scan(text, to, cursor, NONE, true, nullptr);
}

std::uint32_t LiteralIndex::scan(std::string_view text, std::size_t to,
                                 Cursor& cursor, std::uint32_t below, bool any,
                                 Occurrence* where) const {
  if (forms.empty()) return NONE;
  const FoldTable& table = FoldTable::get();
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::uint32_t best = below;
  // Locals the compiler keeps in registers: the text's bytes may alias the
  // members.
  const std::uint32_t* const rows = dense.data();
  const std::uint32_t* const symbol_ascii = ascii_symbol;
  const std::uint32_t* const symbol_two =
      two_byte_symbol.empty() ? nullptr : two_byte_symbol.data();
  const std::uint16_t* const page_index =
      page_of.empty() ? nullptr : page_of.data();
  const std::uint32_t* const page_symbols = pages.data();
  const auto move = [&](std::uint32_t from, std::uint32_t cls) {
    if ((from & DEEP) == 0) return rows[(from >> 1) + cls];
    return next_state(from, static_cast<std::uint8_t>(cls));
  };
  // Reads the character at `pos` in `state`; true when a form ends there
  // and the search is answered.
  const auto advance = [&](std::size_t & pos, std::uint32_t & state)
      __attribute__((always_inline)) {
    const unsigned char b = data[pos];
    std::uint32_t symbol;
    if (b < 0x80) {
      symbol = symbol_ascii[b];
      ++pos;
    } else if (symbol_two != nullptr && b >= 0xC2 && b <= 0xDF &&
               pos + 1 < size && is_continuation_byte(data[pos + 1])) {
      // Two-byte characters (Latin, Greek, Cyrillic, ...): one table.
      symbol = symbol_two[((char32_t{b} & 0x1F) << 6 | (data[pos + 1] & 0x3F)) -
                          0x80];
      pos += 2;
    } else if (b >= 0xE1 && b <= 0xEF && b != 0xED && size - pos >= 3 &&
               is_continuation_byte(data[pos + 1]) &&
               is_continuation_byte(data[pos + 2])) {
      // Three-byte sequences whose lead needs no range check of the second
      // byte (CJK among them), read in place.
      const char32_t c = (char32_t{b} & 0x0F) << 12 |
                         char32_t{data[pos + 1] & 0x3Fu} << 6 |
                         (data[pos + 2] & 0x3F);
      const char32_t folded = table.unchanged_block(c) ? c : table.fold(c);
      // The BMP's pages read in place, from the locals.
      symbol = page_index != nullptr && folded >= 0x80 && folded < 0x10000
                   ? page_symbol(page_index, page_symbols, folded)
                   : symbol_of(folded);
      pos += 3;
    } else {
      symbol = wide_symbol(text, pos);
    }
    state = move(state, symbol & 0xFF);
    if (symbol >= 2u << 24) {
      state = move(state, (symbol >> 8) & 0xFF);
      if (symbol >= 3u << 24) state = move(state, (symbol >> 16) & 0xFF);
    }
    return (state & 1) != 0 &&
           reports(nodes[node_of(state)].report, text, pos, best, any, where);
  };

  std::size_t pos = cursor.pos;
  std::uint32_t state = cursor.state;
  // A yes/no search of a long stretch of mostly ASCII text reads its two
  // halves side by side: each step waits on the one before it in its own
  // half only, so the processor overlaps the two. The second half starts from
  // the trie's root as many characters early as the longest form has, so every
  // form that ends in it is seen whole.
  if (any && where == nullptr && to - std::min(to, pos) >= TWO_HALVES_BYTES &&
      mostly_ascii(data, pos + (to - pos) / 2 - ASCII_SAMPLE_BYTES / 2)) {
    std::size_t mid = pos + (to - pos) / 2;
    while (mid > pos && is_continuation_byte(data[mid])) --mid;
    std::size_t second = mid;
    for (std::uint32_t k = 0; k < longest_form && second > pos; ++k) {
      second = start_before(text, second);
    }
    if (second > pos + (mid - pos) / 2) {
      std::uint32_t second_state = 0;
      bool found = false;
      while (!found && pos < mid && second < to) {
        found = advance(pos, state) || advance(second, second_state);
      }
      while (!found && pos < mid) found = advance(pos, state);
      while (!found && second < to) found = advance(second, second_state);
      cursor = Cursor{second, second_state};
      return best == below ? NONE : best;
    }
  }
  while (pos < to) {
    if (advance(pos, state)) break;
  }
  cursor = Cursor{pos, state};
  return best == below ? NONE : best;
}

}  // namespace vurn::regex
