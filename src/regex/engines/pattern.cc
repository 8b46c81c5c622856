#include "regex/engines/pattern.h"

#include <re2/re2.h>

#include <algorithm>

#include "regex/engines/bit_parallel_search.h"
#include "regex/engines/compiled_form.h"
#include "regex/engines/end_anchored_search.h"
#include "regex/engines/lazy_dfa.h"
#include "regex/engines/pike_vm.h"
#include "regex/engines/re2_lowering.h"
#include "regex/engines/removal.h"
#include "regex/engines/required_needle.h"
#include "regex/engines/search_form.h"
#include "regex/sets/compile_budget.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

re2::StringPiece piece(std::string_view text) {
  return re2::StringPiece(text.data(), text.size());
}

// Programs of at most this many instructions remove their matches at
// candidate positions on the PikeVM rather than RE2.
constexpr std::size_t SMALL_PROGRAM = 64;

// The longest match a find() looks for near where the DFA saw one end; a
// longer one is looked for over the whole text.
constexpr std::uint64_t FIND_WINDOW_BYTES = 64 * 1024;

}  // namespace

struct Pattern::Impl {
  explicit Impl(Program program) : vm(std::move(program)) {}

  // RE2 is exact for this text.
  bool re2_exact(std::string_view text) const {
    return re != nullptr && (!unicode_word || text::is_ascii(text));
  }

  // search() runs RE2 where it is fast and exact, else the lazy DFA, and the
  // PikeVM when the DFA gives up.
  bool dfa_first() const { return dfa != nullptr && re2_slow; }

  // True when the DFA, where it beats RE2 on `text`, finds no match in it:
  // then find() and removal need not look for one.
  bool dfa_finds_nothing(std::string_view text) const {
    return dfa != nullptr && (re2_slow || !re2_exact(text)) &&
           dfa->matches(text) == std::optional<bool>(false);
  }

  PikeVM vm;
  std::unique_ptr<RE2> re;       // absent when RE2 cannot express the pattern
  std::unique_ptr<LazyDFA> dfa;  // over vm's program; absent where RE2 serves
  // For a long linear pattern: whatever RE2 or the DFA would do.
  std::unique_ptr<BitParallelSearch> bit_parallel;
  // For a long linear pattern that ends at the end of the text: where its
  // leftmost match starts.
  std::unique_ptr<BitParallelSearch> end_linear;
  bool re2_slow = false;      // RE2's DFA outgrows its budget: see lowering
  bool unicode_word = false;  // RE2's \b is exact on ASCII text only
  bool empty_loop = false;    // RE2's match extents differ from ours
  bool empty_only = false;    // every match is empty: removal keeps the text
  std::uint64_t max_bytes = UNBOUNDED;  // the longest match, in bytes
  // For patterns whose every match ends at the end of the text.
  std::unique_ptr<EndAnchoredSearch> from_end;
  // The search form (see search_form.h) when it differs: whether there is a
  // match is asked of it.
  std::unique_ptr<Impl> searcher;
  // Exact bytes every match holds: a text without them needs no engine.
  std::optional<RequiredNeedle> needle;
  // For a pattern that can match empty (`\s*`): the bytes a match that
  // removes something can begin with, so removal skips the rest at once
  // instead of searching at each of them.
  std::unique_ptr<FirstBytes> first_bytes;

  bool needle_absent(std::string_view text) const {
    return needle.has_value() && !needle->may_hold(text);
  }

  bool search(std::string_view text) const {
    if (searcher != nullptr) return searcher->search(text);
    if (from_end != nullptr) return from_end->start(text, true).has_value();
    if (bit_parallel != nullptr) return bit_parallel->matches(text);
    if (re2_exact(text) && !dfa_first()) {
      return re->Match(piece(text), 0, text.size(), RE2::UNANCHORED, nullptr,
                       0);
    }
    if (dfa != nullptr) {
      if (std::optional<bool> found = dfa->matches(text)) return *found;
    }
    return vm.matches(text);
  }

  // Whether a search form or a bounded search rules a match out; only
  // patterns that have one ask.
  bool bounded_search_finds_nothing(std::string_view text) const {
    if (searcher != nullptr) return !searcher->search(text);
    return bit_parallel != nullptr && !bit_parallel->matches(text);
  }

  // The leftmost-first match on the PikeVM: none when the DFA finds none;
  // where it tells where the earliest match ends and matches are short,
  // searched only near there.
  std::optional<Span> pike_find(std::string_view text) const {
    if (dfa != nullptr) {
      // The search form's earliest match ends where the pattern's does (its
      // matches are the pattern's, and each of the pattern's holds one that
      // ends no later), and its DFA is the one the search before this one
      // warmed: a thread keeps one DFA's states per direction, so the
      // forward reading stays on that DFA and the backward one on this.
      const LazyDFA* ends = searcher != nullptr && searcher->dfa != nullptr
                                ? searcher->dfa.get()
                                : dfa.get();
      const std::optional<std::size_t> end = ends->earliest_end(text);
      if (end && *end == LazyDFA::NO_MATCH) return std::nullopt;
      if (end && max_bytes <= FIND_WINDOW_BYTES) {
        // The leftmost match starts at most max_bytes before the earliest
        // end, and ends at most max_bytes after its start. The text past
        // that, one character on, gives the assertions their neighbours; a
        // match that reaches into it may owe itself to the cut.
        const std::size_t from =
            character_start(text, *end > max_bytes ? *end - max_bytes : 0);
        const std::size_t near_end = character_end(
            text, std::min<std::uint64_t>(text.size(), *end + max_bytes));
        // Read backwards from there, the DFA finds where the leftmost match
        // starts; the PikeVM then follows only the threads that start
        // there, in their order of priority, to where that match ends.
        const std::optional<std::size_t> start =
            dfa->leftmost_start(text, from, near_end);
        if (start && *start != LazyDFA::NO_MATCH) {
          std::unique_ptr<PikeVM::Scratch> scratch = vm.make_scratch();
          if (std::optional<Span> found = vm.find_at(text, *start, *scratch)) {
            return found;
          }
        }
        const std::size_t to =
            character_end(text, std::min(text.size(), near_end + 1));
        const std::optional<Span> near = vm.find(text.substr(0, to), from);
        if (near && near->end <= near_end) return near;
      }
    }
    return vm.find(text, 0);
  }
};

Pattern::Pattern(std::unique_ptr<Impl> state) : impl(std::move(state)) {}
Pattern::~Pattern() = default;

namespace {

// The engines for a compiled form; with `budget`, charged to it.
std::unique_ptr<Pattern::Impl> build(CompiledForm compiled, SetBudget* budget);

// For a program that may match empty and reads code points: the first
// bytes of the characters a match's first step can read (assertions taken
// as holding, so never too few). Null for the others.
std::unique_ptr<FirstBytes> first_bytes_if_nullable(const Program& prog) {
  if (prog.has_bytes) return nullptr;
  std::vector<bool> seen(prog.insts.size(), false);
  std::vector<std::uint32_t> stack{0};
  std::vector<const CharClass*> firsts;
  bool nullable = false;
  while (!stack.empty()) {
    const std::uint32_t pc = stack.back();
    stack.pop_back();
    if (seen[pc]) continue;
    seen[pc] = true;
    const Inst& inst = prog.insts[pc];
    if (inst.op == Inst::Op::Match) nullable = true;
    if (inst.op == Inst::Op::Class) firsts.push_back(&prog.classes[inst.x]);
    push_empty_moves(
        inst, pc, [](Look) { return true; }, stack);
  }
  if (!nullable) return nullptr;
  auto out = std::make_unique<FirstBytes>();
  out->fill(false);
  for (const CharClass* cls : firsts) {
    for (const unicode::Range& r : cls->items()) {
      for (char32_t c = r.lo; c <= r.hi && c < 0x80; ++c) (*out)[c] = true;
      // Any lead byte may begin a character the class holds.
      if (r.hi >= 0x80) {
        for (unsigned b = 0xC2; b <= 0xF4; ++b) (*out)[b] = true;
      }
    }
  }
  return out;
}

}  // namespace

std::variant<std::unique_ptr<Pattern>, CompileError> Pattern::compile(
    std::string_view source, SetBudget* budget) {
  std::variant<CompiledForm, CompileError> form = compile_form(source);
  if (auto* error = std::get_if<CompileError>(&form)) return std::move(*error);
  CompiledForm& compiled = std::get<CompiledForm>(form);
  if (budget != nullptr &&
      !budget->memory.take(program_bytes(compiled.program))) {
    return set_budget_error();
  }
  Node cut = compiled.node;
  const bool has_search_form = cut_to_search_form(cut);
  std::optional<RequiredNeedle> needle = RequiredNeedle::of(compiled.node);
  std::unique_ptr<Impl> impl = build(std::move(compiled), budget);
  impl->needle = std::move(needle);
  impl->first_bytes = first_bytes_if_nullable(impl->vm.program());
  if (has_search_form) {
    // Never larger than the pattern's own engines, which the budget paid
    // for; charging it too would change which keywords of a set fit.
    std::variant<Program, std::string> program = compile_program(cut);
    if (auto* built = std::get_if<Program>(&program)) {
      impl->searcher =
          build(CompiledForm{std::move(cut), std::move(*built)}, nullptr);
    }
  }
  return std::unique_ptr<Pattern>(new Pattern(std::move(impl)));
}

namespace {

std::unique_ptr<Pattern::Impl> build(CompiledForm compiled, SetBudget* budget) {
  auto impl = std::make_unique<Pattern::Impl>(std::move(compiled.program));
  impl->unicode_word = has_unicode_word_look(compiled.node);
  impl->empty_loop = has_empty_loop(compiled.node);
  const std::vector<Inst>& insts = impl->vm.program().insts;
  impl->empty_only =
      std::none_of(insts.begin(), insts.end(), [](const Inst& inst) {
        return inst.op == Inst::Op::Class || inst.op == Inst::Op::Byte;
      });
  // RE2 compiles a large form slowly and into much memory; the PikeVM
  // answers the same.
  const std::size_t size = compiled_size(compiled.node);
  const bool re2_affordable = size <= RE2_MAX_COMPILED_SIZE &&
                              (budget == nullptr || budget->engine.take(size));
  if (std::optional<std::string> lowered =
          re2_affordable ? to_re2(compiled.node) : std::nullopt) {
    auto re = std::make_unique<RE2>(*lowered, re2_options(PATTERN_MAX_MEM));
    // RE2 refuses some valid forms (nested counts whose product passes
    // 1000, programs above its budget); the PikeVM then runs alone.
    if (re->ok()) impl->re = std::move(re);
  }
  impl->re2_slow = re2_dfa_outgrows_budget(compiled.node);
  impl->max_bytes = max_match_bytes(compiled.node);
  // Its tables take about as much as the program, which the budget paid
  // for; charging them too would change which keywords of a set fit it.
  impl->from_end = EndAnchoredSearch::build(compiled.node, impl->vm.program());
  if (impl->re2_slow || impl->unicode_word || impl->re == nullptr) {
    std::unique_ptr<LazyDFA> dfa = LazyDFA::build(impl->vm.program());
    if (dfa && (budget == nullptr || budget->memory.take(dfa->bytes()))) {
      impl->dfa = std::move(dfa);
    }
  }
  // A long linear pattern: whatever RE2 or the DFA would do, its cost per
  // character is bounded here.
  std::unique_ptr<BitParallelSearch> linear =
      BitParallelSearch::build(compiled.node);
  if (linear && (budget == nullptr || budget->memory.take(linear->bytes()))) {
    impl->bit_parallel = std::move(linear);
  }
  if (impl->from_end != nullptr) {
    std::unique_ptr<BitParallelSearch> backwards =
        BitParallelSearch::build_end_anchored(compiled.node);
    if (backwards &&
        (budget == nullptr || budget->memory.take(backwards->bytes()))) {
      impl->end_linear = std::move(backwards);
    }
  }
  return impl;
}

}  // namespace

bool Pattern::search(std::string_view text) const {
  if (impl->needle_absent(text)) return false;
  return impl->search(text);
}

std::optional<Span> Pattern::find(std::string_view text) const {
  if (impl->needle_absent(text)) return std::nullopt;
  if (impl->from_end != nullptr) {
    const std::optional<std::size_t> start =
        impl->end_linear != nullptr ? impl->end_linear->end_anchored_start(text)
                                    : impl->from_end->start(text, false);
    if (!start) return std::nullopt;
    return Span{*start, text.size()};
  }
  if (impl->bounded_search_finds_nothing(text)) return std::nullopt;
  std::optional<Span> found;
  // RE2 ends a loop whose body can match empty by another rule, so such
  // patterns take their extents from the PikeVM.
  if (impl->empty_loop || !impl->re2_exact(text)) {
    found = impl->pike_find(text);
  } else if (!impl->dfa_finds_nothing(text)) {
    re2::StringPiece match;
    if (impl->re->Match(piece(text), 0, text.size(), RE2::UNANCHORED, &match,
                        1)) {
      const auto begin = static_cast<std::size_t>(match.data() - text.data());
      found = Span{begin, begin + match.size()};
    }
  }
  return found;
}

std::optional<std::string> Pattern::remove_all(std::string_view text,
                                               OffsetMap* kept) const {
  if (impl->empty_only || impl->needle_absent(text) ||
      impl->bounded_search_finds_nothing(text) ||
      impl->dfa_finds_nothing(text)) {
    if (kept != nullptr) kept->keep(0, text.size());
    return std::string(text);
  }
  const bool on_re2 = !impl->empty_loop && impl->re2_exact(text);
  if (impl->first_bytes != nullptr) {
    std::unique_ptr<PikeVM::Scratch> scratch;
    const re2::StringPiece whole = piece(text);
    // A small program's match from one position costs the PikeVM less than
    // an RE2 search, which also takes RE2's lock; a large one's threads cost
    // it more per character than RE2's DFA.
    const bool small = impl->vm.program().insts.size() <= SMALL_PROGRAM;
    return remove_matches_at(
        text, *impl->first_bytes,
        [&](std::size_t at) -> std::optional<Span> {
          if (on_re2 && !small) {
            re2::StringPiece match;
            if (!impl->re->Match(whole, at, text.size(), RE2::ANCHOR_START,
                                 &match, 1)) {
              return std::nullopt;
            }
            return Span{at, at + match.size()};
          }
          if (scratch == nullptr) scratch = impl->vm.make_scratch();
          return impl->vm.find_at(text, at, *scratch);
        },
        kept);
  }
  if (on_re2) return remove_matches(*impl->re, text, kept);
  std::unique_ptr<PikeVM::Scratch> scratch = impl->vm.make_scratch();
  return remove_matches(
      text,
      [&](std::size_t from) { return impl->vm.find(text, from, *scratch); },
      kept);
}

}  // namespace vurn::regex
