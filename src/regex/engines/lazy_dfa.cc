#include "regex/engines/lazy_dfa.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "regex/engines/pike_vm.h"
#include "regex/syntax/unicode_properties.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

using Before = LazyDFA::Before;

// Distinct classes and symbols the tables hold; beyond them (a long
// case-insensitive alternation, say) no DFA is built and the pattern runs
// as before, on RE2 or the PikeVM.
constexpr std::size_t MAX_CLASSES = 256;
constexpr std::size_t MAX_BYTE_SETS = 64;
constexpr std::size_t MAX_SYMBOLS = 256;
// Class lookups spent splitting the code points into symbols.
constexpr std::size_t MAX_SPLIT_WORK = std::size_t{1} << 22;
// The states and moves one thread's cache may keep. When they fill up, the
// cache starts over; when that happens again before the text has paid for
// the states (ten characters each), the search gives up.
constexpr std::size_t CACHE_BYTES = std::size_t{1} << 20;
constexpr std::size_t STATE_OVERHEAD = 96;  // the index entry and the record
constexpr std::size_t CHARS_PER_STATE = 10;

constexpr char32_t NO_CHARACTER = 0xFFFFFFFF;  // beyond an edge of the text
constexpr char32_t WORD_NOT_ASCII = 0xE9;      // é

bool unicode_word(char32_t c) { return c <= MAX_CODE_POINT && is_word_char(c); }

Before kind_of(char32_t c) {
  if (c == '\n') return Before::Newline;
  if (!unicode_word(c)) return Before::Other;
  return c < 0x80 ? Before::AsciiWord : Before::Word;
}

// A character of the given kind, for the assertions.
char32_t representative(Before kind) {
  switch (kind) {
    case Before::Start:
      return NO_CHARACTER;
    case Before::Other:
      return ' ';
    case Before::Newline:
      return '\n';
    case Before::AsciiWord:
      return 'a';
    case Before::Word:
      return WORD_NOT_ASCII;
  }
  return NO_CHARACTER;
}

}  // namespace

// The states one thread built for one DFA and one direction of reading,
// kept from one search to the next: each a sorted set of program counters
// with a tag (what the direction needs besides), and its row of moves. At
// most CACHE_BYTES: adding a state to a full cache empties it first, or
// gives up when the text since the last reset has not paid for the states.
class StateCache {
 public:
  static constexpr std::int32_t UNKNOWN = -1;
  static constexpr std::int32_t GIVE_UP = -3;

  // Characters read by every search served so far: what has paid for the
  // states built.
  std::uint64_t progress = 0;

  // Changes whenever the states built so far are dropped: a state named
  // under another epoch is gone.
  std::uint64_t epoch() const { return current_epoch; }

  // The DFA served, 0 for none.
  std::uint64_t serving() const { return served; }

  // Drops every state and gives their memory back.
  void release() {
    served = 0;
    clear();
    states.shrink_to_fit();
    pcs.shrink_to_fit();
    moves.shrink_to_fit();
    mark = {};
    stack = {};
    fresh = {};
    index = {};
    key = {};
  }

  // The moves, state by state: valid until the next state is added. A
  // state is named by where its moves begin.
  const std::int32_t* table() const { return moves.data(); }

 protected:
  struct State {
    std::uint32_t begin;  // in pcs
    std::uint32_t size;
    std::uint8_t tag;
    // Whether the text may end here with a match, once asked: kept, so a
    // search whose moves are all built writes nothing but its own locals.
    enum class End : std::uint8_t { Unknown, Match, NoMatch };
    End end = End::Unknown;
  };

  // Serves the DFA named `id` from now on, with rows of `row_width` moves;
  // another DFA's states are dropped (the memory is kept for reuse).
  void serve(std::uint64_t id, std::size_t instructions,
             std::size_t row_width) {
    if (served == id) return;
    served = 0;
    clear();
    mark.assign(instructions, 0);
    generation = 0;
    width = row_width;
    served = id;
  }

  const State& state(std::int32_t id) const {
    return states[static_cast<std::size_t>(id) / width];
  }
  State& state(std::int32_t id) {
    return states[static_cast<std::size_t>(id) / width];
  }

  // Pops each counter on `stack` not yet seen in this generation and hands
  // it to `visit`, which may push more; true as soon as `visit` is.
  template <class Visit>
  bool drain(Visit visit) {
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (mark[pc] == generation) continue;
      mark[pc] = generation;
      if (visit(pc)) return true;
    }
    return false;
  }

  // A generation of `mark` no counter carries yet.
  void next_generation() {
    if (++generation == 0) {
      std::fill(mark.begin(), mark.end(), 0);
      generation = 1;
    }
  }

  // The state of the counters in `fresh` with `tag`, added when new, `at`
  // characters into `progress`; GIVE_UP when the cache thrashes.
  std::int32_t intern(std::uint8_t tag, std::uint64_t at) {
    std::sort(fresh.begin(), fresh.end());
    fresh.erase(std::unique(fresh.begin(), fresh.end()), fresh.end());
    key.assign(1, static_cast<char>(tag));
    key.append(reinterpret_cast<const char*>(fresh.data()),
               fresh.size() * sizeof(std::uint32_t));
    if (auto it = index.find(key); it != index.end()) return it->second;
    const std::size_t cost =
        STATE_OVERHEAD + 2 * key.size() + width * sizeof(std::int32_t);
    if (used + cost > CACHE_BYTES && !states.empty()) {
      if (at - last_reset < CHARS_PER_STATE * states.size()) return GIVE_UP;
      last_reset = at;
      ++resets;
      clear();
    }
    const auto id = static_cast<std::int32_t>(moves.size());
    states.push_back({static_cast<std::uint32_t>(pcs.size()),
                      static_cast<std::uint32_t>(fresh.size()), tag});
    pcs.insert(pcs.end(), fresh.begin(), fresh.end());
    moves.resize(moves.size() + width, UNKNOWN);
    index.emplace(key, id);
    used += cost;
    return id;
  }

  // Interns `fresh` as the move at `slot`; a reset on the way dropped the
  // state the move leaves, so then the move is not kept.
  std::int32_t intern_move(std::size_t slot, std::uint8_t tag,
                           std::uint64_t at) {
    const std::size_t resets_before = resets;
    const std::int32_t target = intern(tag, at);
    if (target >= 0 && resets == resets_before) moves[slot] = target;
    return target;
  }

  std::vector<State> states;
  std::vector<std::uint32_t> pcs;   // each state's counters, concatenated
  std::vector<std::int32_t> moves;  // state x row
  std::vector<std::uint32_t> mark;  // per instruction: last generation seen
  std::uint32_t generation = 0;
  std::vector<std::uint32_t> stack;
  std::vector<std::uint32_t> fresh;

 private:
  void clear() {
    states.clear();
    pcs.clear();
    moves.clear();
    index.clear();
    used = 0;
    // Numbered per thread: caches never move between threads.
    thread_local std::uint64_t epochs = 0;
    current_epoch = ++epochs;
  }

  std::uint64_t served = 0;  // the id of the DFA served; 0 before any
  std::uint64_t current_epoch = 0;
  std::size_t width = 1;  // moves per state
  std::unordered_map<std::string, std::int32_t> index;
  std::size_t used = 0;
  std::uint64_t last_reset = 0;
  std::size_t resets = 0;
  std::string key;
};

// The forward reading: a state is the set of counters live before a
// character with the kind of character before it (its tag); a move reads
// one character's symbol.
class DfaSearch : public StateCache {
 public:
  static constexpr std::int32_t MATCH = -2;

  void serve(const LazyDFA& owner) {
    StateCache::serve(owner.id, owner.prog->insts.size(), owner.symbols);
    dfa = &owner;
  }

  // The state before the first character; kept while the states last, so
  // a search of a short text builds and looks up nothing to begin.
  // GIVE_UP when the cache thrashes.
  std::int32_t start(std::uint64_t at) {
    if (start_epoch == epoch()) return start_state;
    fresh.clear();
    const std::int32_t state =
        intern(tag_of(dfa->has_looks ? Before::Start : Before::Other), at);
    if (state < 0) return state;
    start_epoch = epoch();
    start_state = state;
    return state;
  }

  // The state after reading a character of `symbol` in `state`, `at`
  // characters into `progress`; MATCH when the program matches before it,
  // GIVE_UP when the cache thrashes.
  std::int32_t step(std::int32_t state, std::uint32_t symbol,
                    std::uint64_t at) {
    const std::size_t slot = static_cast<std::size_t>(state) + symbol;
    const Before next = dfa->kind[symbol];
    if (close(state, representative(next), false, &symbol)) {
      moves[slot] = MATCH;
      return MATCH;
    }
    return intern_move(slot, tag_of(dfa->has_looks ? next : Before::Other), at);
  }

  // Whether the program matches at the end of the text in `state`.
  bool matches_at_end(std::int32_t id) {
    State& s = state(id);
    if (s.end == State::End::Unknown) {
      s.end = close(id, NO_CHARACTER, true, nullptr) ? State::End::Match
                                                     : State::End::NoMatch;
    }
    return s.end == State::End::Match;
  }

 private:
  static std::uint8_t tag_of(Before kind) {
    return static_cast<std::uint8_t>(kind);
  }

  // Follows the state's threads and a new one from the program's start
  // through everything that reads no character, with `next` after the
  // position; true when one reaches Match. Each class step that `symbol`
  // passes goes into `fresh`.
  bool close(std::int32_t id, char32_t next, bool at_end,
             const std::uint32_t* symbol) {
    const State& s = state(id);
    const auto before = static_cast<Before>(s.tag);
    const char32_t prev = representative(before);
    // The assertions see position 0 only at the start; any other position
    // stands for the rest.
    const std::size_t pos = before == Before::Start ? 0 : 1;
    const std::size_t size = at_end ? pos : pos + 1;
    next_generation();
    fresh.clear();
    inside.clear();
    stack.assign(pcs.begin() + s.begin, pcs.begin() + s.begin + s.size);
    stack.push_back(0);
    const std::vector<Inst>& insts = dfa->prog->insts;
    const bool matched = drain([&](std::uint32_t pc) {
      const Inst& inst = insts[pc];
      if (inst.op == Inst::Op::Match) return true;
      if (inst.op == Inst::Op::Class) {
        if (symbol != nullptr && dfa->contains(*symbol, dfa->class_id[pc])) {
          fresh.push_back(pc + 1);
        }
      } else if (inst.op == Inst::Op::Byte) {
        if (symbol != nullptr) read_byte(*symbol, 0, pc);
      } else {
        push_empty_moves(
            inst, pc,
            [&](Look look) {
              return look_holds(look, pos, size, prev, next, unicode_word);
            },
            stack);
      }
      return false;
    });
    if (matched) return true;
    if (!inside.empty()) step_inside(*symbol);
    return false;
  }

  // A byte step at byte `k` of the character of `symbol`: on to the next
  // character, or inside this one.
  void read_byte(std::uint32_t symbol, std::size_t k, std::uint32_t pc) {
    const LazyDFA::Encoded& c = dfa->encoded[symbol];
    if (!dfa->byte_in(c.bytes[k], dfa->class_id[pc])) return;
    (k + 1 == c.width ? fresh : inside).push_back(pc + 1);
  }

  // Follows the threads that a byte step left inside the character of
  // `symbol` to its end: there they read its further bytes; assertions see
  // no character on either side, and no match ends, nor a code-point step
  // reads.
  void step_inside(std::uint32_t symbol) {
    const std::vector<Inst>& insts = dfa->prog->insts;
    for (std::size_t k = 1; k < dfa->encoded[symbol].width; ++k) {
      next_generation();
      stack.swap(inside);
      inside.clear();
      drain([&](std::uint32_t pc) {
        const Inst& inst = insts[pc];
        if (inst.op == Inst::Op::Byte) {
          read_byte(symbol, k, pc);
        } else {
          push_empty_moves(
              inst, pc,
              [&](Look look) {
                return look_holds(look, 1, 2, INVALID_CODE_POINT,
                                  INVALID_CODE_POINT, unicode_word);
              },
              stack);
        }
        return false;
      });
    }
    inside.clear();
  }

  std::vector<std::uint32_t> inside;  // counters inside a character

  const LazyDFA* dfa = nullptr;
  std::uint64_t start_epoch = 0;  // 0: no start state kept
  std::int32_t start_state = 0;
};

// The backward reading: a state is the set of counters from which the text
// after the position leads to a match that ends at or before the window's
// end; a move reads the character before the position and depends on the
// kind of character before that one (for the assertions there).
class StartSearch : public StateCache {
 public:
  static constexpr std::size_t KINDS = 5;  // the values of Before

  void serve(const LazyDFA& owner) {
    kinds = owner.has_looks ? KINDS : 1;
    StateCache::serve(owner.id, owner.prog->insts.size(),
                      owner.symbols * kinds);
    dfa = &owner;
  }

  // The state at the window's end: the counters that reach Match there,
  // with `before` and `after` the kinds of the characters around it
  // (Start for none).
  std::int32_t start(Before before, Before after, bool at_text_start,
                     bool at_text_end, std::uint64_t at) {
    fresh.clear();
    close(before, after, at_text_start, at_text_end);
    return intern(0, at);
  }

  std::size_t row(std::uint32_t symbol, Before before) const {
    return kinds == 1 ? symbol
                      : symbol * KINDS + static_cast<std::size_t>(before);
  }
  // Whether a match starts at the state's position: its set holds the
  // program's start (the lowest counter of a sorted set).
  bool reaches_start(std::int32_t id) const {
    const State& s = state(id);
    return s.size > 0 && pcs[s.begin] == 0;
  }

  // The state one character of `symbol` further back from `state`, with
  // `before` the kind of the character before that one.
  std::int32_t step(std::int32_t id, std::uint32_t symbol, Before before,
                    bool at_text_start, std::uint64_t at) {
    const std::size_t slot = static_cast<std::size_t>(id) + row(symbol, before);
    const State& s = state(id);
    fresh.clear();
    const std::vector<Inst>& insts = dfa->prog->insts;
    for (std::uint32_t i = s.begin; i < s.begin + s.size; ++i) {
      const std::uint32_t pc = pcs[i];
      if (pc == 0) continue;
      const Inst& read = insts[pc - 1];
      if (read.op == Inst::Op::Class &&
          dfa->contains(symbol, dfa->class_id[pc - 1])) {
        fresh.push_back(pc - 1);
      }
    }
    close(before, dfa->kind[symbol], at_text_start, false);
    return intern_move(slot, 0, at);
  }

 private:
  // Adds the Match instructions to `fresh`, then every counter from which
  // one in it is reached without reading, the assertions read between a
  // character of kind `before` and one of kind `after`.
  void close(Before before, Before after, bool at_text_start,
             bool at_text_end) {
    const std::size_t pos = at_text_start ? 0 : 1;
    const std::size_t size = at_text_end ? pos : pos + 1;
    const char32_t prev = representative(before);
    const char32_t next = representative(after);
    next_generation();
    stack.swap(fresh);
    stack.insert(stack.end(), dfa->match_pcs.begin(), dfa->match_pcs.end());
    fresh.clear();
    const std::vector<Inst>& insts = dfa->prog->insts;
    const ReversedEmptyMoves& reversed = dfa->reversed;
    while (!stack.empty()) {
      const std::uint32_t pc = stack.back();
      stack.pop_back();
      if (mark[pc] == generation) continue;
      mark[pc] = generation;
      fresh.push_back(pc);
      for (std::uint32_t e = reversed.begin[pc]; e < reversed.begin[pc + 1];
           ++e) {
        const std::uint32_t source = reversed.from[e];
        const Inst& inst = insts[source];
        if (inst.op == Inst::Op::Look &&
            !look_holds(inst.look, pos, size, prev, next, unicode_word)) {
          continue;
        }
        stack.push_back(source);
      }
    }
  }

  const LazyDFA* dfa = nullptr;
  std::size_t kinds = 1;
};

std::unique_ptr<LazyDFA> LazyDFA::build(const Program& prog) {
  static std::atomic<std::uint64_t> next_id{1};
  std::unique_ptr<LazyDFA> dfa(new LazyDFA);
  dfa->prog = &prog;
  dfa->id = next_id.fetch_add(1, std::memory_order_relaxed);
  dfa->byte_mode = prog.has_bytes;
  // Equal classes (the letters of a case-insensitive word, say) are one;
  // the byte sets of byte steps are kept apart.
  std::vector<const CharClass*> distinct;
  std::vector<std::uint16_t> class_of(prog.classes.size());
  std::vector<bool> read_bytes(prog.classes.size(), false);
  for (const Inst& inst : prog.insts) {
    if (inst.op == Inst::Op::Byte) read_bytes[inst.x] = true;
  }
  for (std::size_t i = 0; i < prog.classes.size(); ++i) {
    const CharClass& cls = prog.classes[i];
    if (read_bytes[i]) {
      ByteSet set{};
      for (unsigned b = 0; b < 256; ++b) {
        if (cls.contains(b)) set[b / 64] |= std::uint64_t{1} << (b % 64);
      }
      auto same = std::find(dfa->byte_sets.begin(), dfa->byte_sets.end(), set);
      if (same == dfa->byte_sets.end()) {
        if (dfa->byte_sets.size() == MAX_BYTE_SETS) return nullptr;
        same = dfa->byte_sets.insert(dfa->byte_sets.end(), set);
      }
      class_of[i] = static_cast<std::uint16_t>(same - dfa->byte_sets.begin());
      continue;
    }
    auto same = std::find_if(distinct.begin(), distinct.end(),
                             [&](const CharClass* d) { return *d == cls; });
    if (same == distinct.end()) {
      if (distinct.size() == MAX_CLASSES) return nullptr;
      same = distinct.insert(distinct.end(), &cls);
    }
    class_of[i] = static_cast<std::uint16_t>(same - distinct.begin());
  }
  dfa->class_id.assign(prog.insts.size(), 0);
  for (std::uint32_t pc = 0; pc < prog.insts.size(); ++pc) {
    const Inst& inst = prog.insts[pc];
    if (inst.op == Inst::Op::Class || inst.op == Inst::Op::Byte) {
      dfa->class_id[pc] = class_of[inst.x];
    }
    if (inst.op == Inst::Op::Look) dfa->has_looks = true;
    if (inst.op == Inst::Op::Match) dfa->match_pcs.push_back(pc);
  }
  dfa->reversed = reverse_empty_moves(prog);

  // Every place where some class, or the kind of character the assertions
  // read, changes; each interval between two is read as one symbol.
  std::vector<char32_t> bounds{0, INVALID_CODE_POINT};
  const auto add_edges = [&](const CharClass& cls) {
    for (const unicode::Range& r : cls.items()) {
      bounds.push_back(r.lo);
      bounds.push_back(r.hi + 1);
    }
  };
  for (const CharClass* cls : distinct) add_edges(*cls);
  if (dfa->has_looks) {
    add_edges(perl_class(PerlClass::Word, true));
    bounds.insert(bounds.end(), {'\n', '\n' + 1, 0x80});
  }
  // Byte steps read a character's bytes: the symbols also keep apart the
  // characters whose width, or whose bytes' membership in the byte sets,
  // differ. The bytes after the first are alike in every set, or the
  // symbols would split every code point: no DFA then.
  const auto byte_signature = [&](unsigned b) {
    std::uint64_t signature = 0;
    for (std::size_t k = 0; k < dfa->byte_sets.size(); ++k) {
      signature |= ((dfa->byte_sets[k][b / 64] >> (b % 64)) & 1) << k;
    }
    return signature;
  };
  if (dfa->byte_mode) {
    for (unsigned b = 0x81; b <= 0xBF; ++b) {
      if (byte_signature(b) != byte_signature(0x80)) return nullptr;
    }
    bounds.insert(bounds.end(), {0x80, 0x800, 0x10000});
    for (unsigned b = 1; b < 0x80; ++b) {
      if (byte_signature(b) != byte_signature(b - 1)) bounds.push_back(b);
    }
    // Where the first byte of the characters of each width changes.
    for (unsigned lead = 0xC2; lead <= 0xF4; ++lead) {
      if (byte_signature(lead) == byte_signature(lead - 1)) continue;
      if (lead <= 0xDF) {
        bounds.push_back((lead & 0x1F) << 6);
      } else if (lead <= 0xEF) {
        bounds.push_back(std::max<char32_t>((lead & 0x0F) << 12, 0x800));
      } else {
        bounds.push_back(std::max<char32_t>((lead & 0x07) << 18, 0x10000));
      }
    }
  }
  std::sort(bounds.begin(), bounds.end());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  if (bounds.size() * std::max<std::size_t>(distinct.size(), 1) >
      MAX_SPLIT_WORK) {
    return nullptr;
  }

  dfa->member_words = distinct.size() / 64 + 1;
  std::map<std::vector<std::uint64_t>, std::uint8_t> symbol_of_signature;
  for (std::size_t i = 0; i < bounds.size(); ++i) {
    const char32_t lo = bounds[i];
    const char32_t hi = i + 1 < bounds.size() ? bounds[i + 1] : NO_CHARACTER;
    // The last word of a signature holds the kind of character.
    std::vector<std::uint64_t> signature(dfa->member_words + 1, 0);
    for (std::size_t c = 0; c < distinct.size(); ++c) {
      if (distinct[c]->contains(lo)) signature[c / 64] |= 1ULL << (c % 64);
    }
    // Without assertions, the kind of character is never read.
    const Before kind = dfa->has_looks ? kind_of(lo) : Before::Other;
    signature.back() = static_cast<std::uint64_t>(kind);
    Encoded encoded{};
    if (dfa->byte_mode && lo <= MAX_CODE_POINT) {
      std::string utf8;
      text::append_utf8(utf8, lo);
      encoded.width = utf8.size();
      std::copy(utf8.begin(), utf8.end(), encoded.bytes.begin());
      signature.push_back(encoded.width);
      signature.push_back(byte_signature(encoded.bytes[0]));
    }
    auto [it, added] = symbol_of_signature.try_emplace(
        signature, static_cast<std::uint8_t>(dfa->symbols));
    if (added) {
      if (dfa->symbols == MAX_SYMBOLS) return nullptr;
      ++dfa->symbols;
      dfa->members.insert(
          dfa->members.end(), signature.begin(),
          signature.begin() + static_cast<std::ptrdiff_t>(dfa->member_words));
      dfa->kind.push_back(kind);
      if (dfa->byte_mode) dfa->encoded.push_back(encoded);
    }
    const std::uint8_t symbol = it->second;
    for (char32_t c = lo; c < std::min<char32_t>(hi, LOW); ++c) {
      dfa->low[c] = symbol;
    }
    if (hi > LOW) {
      dfa->starts.push_back(std::max(lo, LOW));
      dfa->start_symbol.push_back(symbol);
    }
  }
  std::map<std::string, std::uint16_t> block_ids;
  std::string block(256, '\0');
  std::size_t interval = 0;
  for (char32_t first = LOW; first < BMP; first += 256) {
    for (char32_t c = first; c < first + 256; ++c) {
      while (interval + 1 < dfa->starts.size() &&
             dfa->starts[interval + 1] <= c) {
        ++interval;
      }
      block[c - first] = static_cast<char>(dfa->start_symbol[interval]);
    }
    auto [it, added] = block_ids.try_emplace(
        block, static_cast<std::uint16_t>(block_ids.size()));
    if (added)
      dfa->blocks.insert(dfa->blocks.end(), block.begin(), block.end());
    dfa->block_of[first >> 8] = it->second;
  }
  // The intervals are read above the BMP only.
  const auto keep = static_cast<std::ptrdiff_t>(dfa->interval_of(BMP));
  dfa->starts.erase(dfa->starts.begin(), dfa->starts.begin() + keep);
  dfa->start_symbol.erase(dfa->start_symbol.begin(),
                          dfa->start_symbol.begin() + keep);
  dfa->starts.front() = BMP;
  return dfa;
}

std::size_t LazyDFA::interval_of(char32_t c) const {
  return static_cast<std::size_t>(
      std::upper_bound(starts.begin(), starts.end(), c) - starts.begin() - 1);
}

std::optional<bool> LazyDFA::matches(std::string_view text) const {
  const std::optional<std::size_t> end = earliest_end(text);
  if (!end) return std::nullopt;
  return *end != NO_MATCH;
}

namespace {

// The states one thread keeps: forwards, for the last few DFAs it searched
// (a keyword set searches several, and one pattern's find() its search
// form's and its own), so alternating between them rebuilds nothing;
// backwards, for the last one. Inside the thread's own storage, so a search
// whose moves are all built writes no memory another thread can see. A
// cache whose DFA gave up is released: a thread then holds no memory for a
// DFA that does not pay.
struct ThreadCaches {
  static constexpr std::size_t FORWARD_SLOTS = LazyDFA::CACHES_PER_THREAD;
  std::array<DfaSearch, FORWARD_SLOTS> forward;
  std::array<std::uint64_t, FORWARD_SLOTS> last_use{};
  std::uint64_t uses = 0;
  StartSearch backward;

  // The forward cache serving `dfa`: its own when it has one, else the one
  // used longest ago.
  DfaSearch& forward_for(const LazyDFA& dfa, std::uint64_t id) {
    std::size_t pick = 0;
    for (std::size_t i = 0; i < FORWARD_SLOTS; ++i) {
      if (forward[i].serving() == id) {
        pick = i;
        break;
      }
      if (last_use[i] < last_use[pick]) pick = i;
    }
    last_use[pick] = ++uses;
    forward[pick].serve(dfa);
    return forward[pick];
  }
};

ThreadCaches& thread_caches() {
  thread_local ThreadCaches caches;
  return caches;
}

}  // namespace

std::optional<std::size_t> LazyDFA::earliest_end(std::string_view text) const {
  Cursor cursor;
  return earliest_end_until(text, text.size(), cursor);
}

std::optional<std::size_t> LazyDFA::earliest_end_until(std::string_view text,
                                                       std::size_t to,
                                                       Cursor& cursor) const {
  DfaSearch& cache = thread_caches().forward_for(*this, id);
  try {
    // States named under another epoch are gone: read again from the start.
    if (cursor.epoch != cache.epoch()) cursor = Cursor{};
    const std::optional<std::size_t> answer = search(cache, text, to, cursor);
    if (!answer) cache.release();
    return answer;
  } catch (...) {
    cache.release();  // out of memory halfway: start afresh next time
    throw;
  }
}

std::optional<std::size_t> LazyDFA::search(DfaSearch& cache,
                                           std::string_view text,
                                           std::size_t to,
                                           Cursor& cursor) const {
  std::size_t pos = cursor.pos;
  const std::uint64_t base = cache.progress - pos;
  cache.progress += to > pos ? to - pos : 0;
  std::int32_t state = cursor.state;
  if (state < 0) {
    state = cache.start(base);
    if (state == StateCache::GIVE_UP) return std::nullopt;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::int32_t* moves = cache.table();
  // Where this reading stops, with the state it reached; the state is
  // valid while the cache's epoch lasts.
  const auto stop = [&](std::size_t answer) {
    cursor = Cursor{pos, state, cache.epoch()};
    return answer;
  };
  while (pos < to) {
    std::uint32_t symbol;
    std::size_t width = 1;
    const unsigned b0 = bytes[pos];
    const std::size_t left = text.size() - pos;
    if (b0 < 0x80) {
      symbol = low[b0];
    } else if (b0 >= 0xC2 && b0 <= 0xDF && left >= 2 &&
               is_continuation_byte(bytes[pos + 1])) {
      symbol = low[((b0 & 0x1F) << 6) | (bytes[pos + 1] & 0x3F)];
      width = 2;
    } else {
      char32_t c;
      // Three bytes, neither an overlong form (E0) nor a surrogate (ED),
      // decode here; the rest, and anything invalid, the long way.
      if (b0 >= 0xE1 && b0 <= 0xEF && b0 != 0xED && left >= 3 &&
          is_continuation_byte(bytes[pos + 1]) &&
          is_continuation_byte(bytes[pos + 2])) {
        c = static_cast<char32_t>(((b0 & 0x0F) << 12) |
                                  ((bytes[pos + 1] & 0x3F) << 6) |
                                  (bytes[pos + 2] & 0x3F));
        width = 3;
      } else {
        std::tie(c, width) = decode_utf8(text, pos);
        // Byte steps would read an invalid byte's own value: the symbols
        // do not tell those apart.
        if (byte_mode && c == INVALID_CODE_POINT) return std::nullopt;
      }
      symbol = symbol_of(c);
    }
    std::int32_t next = moves[static_cast<std::size_t>(state) + symbol];
    if (next < 0) {
      if (next == StateCache::UNKNOWN) {
        next = cache.step(state, symbol, base + pos);
        moves = cache.table();
      }
      // The program matched before this character: here the earliest
      // match ends.
      if (next == DfaSearch::MATCH) return stop(pos);
      if (next == StateCache::GIVE_UP) return std::nullopt;
    }
    state = next;
    pos += width;
  }
  if (pos < text.size()) return stop(NO_MATCH);
  return stop(cache.matches_at_end(state) ? text.size() : NO_MATCH);
}

std::optional<std::size_t> LazyDFA::leftmost_start(std::string_view text,
                                                   std::size_t lo,
                                                   std::size_t hi) const {
  // The backward reading steps whole characters only.
  if (byte_mode) return std::nullopt;
  StartSearch& cache = thread_caches().backward;
  try {
    cache.serve(*this);
    const std::optional<std::size_t> answer = search_start(cache, text, lo, hi);
    if (!answer) cache.release();
    return answer;
  } catch (...) {
    cache.release();
    throw;
  }
}

namespace {

// The code point that ends at `pos` (> 0) and its width; invalid UTF-8
// reads as INVALID_CODE_POINT.
std::pair<char32_t, std::size_t> decode_back(std::string_view text,
                                             std::size_t pos) {
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 &&
         is_continuation_byte(static_cast<unsigned char>(text[start]))) {
    --start;
  }
  const auto [c, width] = decode_utf8(text, start);
  if (start + width != pos) return {INVALID_CODE_POINT, 1};
  return {c, width};
}

}  // namespace

std::optional<std::size_t> LazyDFA::search_start(StartSearch& cache,
                                                 std::string_view text,
                                                 std::size_t lo,
                                                 std::size_t hi) const {
  const std::uint64_t base = cache.progress;
  cache.progress += hi - lo;
  const auto kind_at = [&](char32_t c) {
    return has_looks ? kind_of(c) : Before::Other;
  };
  Before after = Before::Start;
  if (hi < text.size()) {
    const char32_t c = decode_utf8(text, hi).first;
    if (c == INVALID_CODE_POINT) return std::nullopt;
    after = kind_at(c);
  }
  std::pair<char32_t, std::size_t> prev{INVALID_CODE_POINT, 0};
  if (hi > 0) prev = decode_back(text, hi);
  Before before = hi == 0 ? Before::Start : kind_at(prev.first);
  std::int32_t state =
      cache.start(before, after, hi == 0, hi == text.size(), base);
  if (state < 0) return std::nullopt;
  const std::int32_t* moves = cache.table();
  std::size_t found = NO_MATCH;
  std::size_t pos = hi;
  for (;;) {
    if (cache.reaches_start(state)) found = pos;
    if (pos <= lo) break;
    const auto [c, width] = prev;
    if (c == INVALID_CODE_POINT) return std::nullopt;
    const std::size_t back = pos - width;
    if (back > 0) {
      prev = decode_back(text, back);
      before = kind_at(prev.first);
    } else {
      before = Before::Start;
    }
    const std::uint32_t symbol = symbol_of(c);
    std::int32_t next =
        moves[static_cast<std::size_t>(state) + cache.row(symbol, before)];
    if (next == StateCache::UNKNOWN) {
      next = cache.step(state, symbol, before, back == 0, base + (hi - pos));
      moves = cache.table();
      if (next == StateCache::GIVE_UP) return std::nullopt;
    }
    state = next;
    pos = back;
  }
  return found;
}

std::size_t LazyDFA::bytes() const {
  return sizeof(LazyDFA) + class_id.size() * sizeof(std::uint16_t) +
         blocks.size() + starts.size() * sizeof(char32_t) +
         start_symbol.size() + members.size() * sizeof(std::uint64_t) +
         kind.size() + byte_sets.size() * sizeof(ByteSet) +
         encoded.size() * sizeof(Encoded) +
         (reversed.begin.size() + reversed.from.size() + match_pcs.size()) *
             sizeof(std::uint32_t);
}

}  // namespace vurn::regex
