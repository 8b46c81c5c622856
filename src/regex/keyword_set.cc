#include "regex/keyword_set.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <limits>
#include <map>
#include <variant>

#include "regex/compile_budget.h"
#include "regex/compiled_form.h"
#include "regex/re2_lowering.h"
#include "regex/unicode_properties.h"

namespace vurn::regex {
namespace {

// RE2's budget for one combined pattern (program and DFA cache).
constexpr std::int64_t SET_MAX_MEM = 16 << 20;

// The longest text find()'s set of forms searches. It reports every form
// that matches, so its states hold many more instructions than the one
// pass's, and on long texts building them costs microseconds per byte;
// longer texts are searched by halving the one pass instead.
constexpr std::size_t FINDER_MAX_TEXT = 512;
// The most pattern text in one combined RE2 pattern. RE2 takes time that
// grows faster than linearly with a huge alternation, and its simplifier
// gives up (writing to standard error) past a million regexp nodes, so a
// large set is searched by several combined patterns instead of one.
constexpr std::size_t COMBINED_MAX_TEXT = 256 * 1024;

// What compiling one set may spend: a fixed allowance plus an amount per
// byte of its pattern sources, so a large document of plain keywords still
// compiles while a short one cannot buy gigabytes (see SetBudget).
constexpr std::uint64_t MEMORY_BASE = 64 << 20;
constexpr std::uint64_t MEMORY_PER_SOURCE_BYTE = 64;
constexpr std::uint64_t ENGINE_BASE = 4 << 20;
constexpr std::uint64_t ENGINE_PER_SOURCE_BYTE = 64;

// Lowered keyword bodies grouped by what replaced their edges, so that each
// replacement class is written once per group, not once per keyword.
struct Groups {
  std::map<std::pair<Edge, Edge>, std::vector<std::string>> bodies;

  // RE2 patterns for all groups, each at most about COMBINED_MAX_TEXT long:
  // bodies sorted (RE2 then shares their common prefixes) and deduplicated.
  std::vector<std::string> combined() {
    std::vector<std::string> out;
    std::string current;
    for (auto& [edges, parts] : bodies) {
      std::sort(parts.begin(), parts.end());
      parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
      for (std::size_t k = 0; k < parts.size();) {
        if (current.size() >= COMBINED_MAX_TEXT) {
          out.push_back(std::move(current));
          current.clear();
        }
        if (!current.empty()) current.push_back('|');
        current += edge_re2(edges.first, true);
        current += "(?:";
        const std::size_t start = current.size();
        for (; k < parts.size() && current.size() - start < COMBINED_MAX_TEXT;
             ++k) {
          if (current.size() > start) current.push_back('|');
          current += "(?:" + parts[k] + ")";
        }
        current += ")";
        current += edge_re2(edges.second, false);
      }
      parts.clear();
      parts.shrink_to_fit();
    }
    if (!current.empty()) out.push_back(std::move(current));
    return out;
  }
};

// No keyword (indexes count from 1).
constexpr std::size_t NONE = std::numeric_limits<std::size_t>::max();

// A cheap stand-in for a rewritten edge in the finder's forms. It accepts
// every character the exact edge accepts (every character outside Unicode
// \w is outside ASCII \w as well), so the finder misses no keyword that
// matches, while its forms stay small: the exact classes, written out for
// every keyword, would make the set too large for RE2.
std::string loose_edge(Edge edge, bool lead) {
  switch (edge) {
    case Edge::Keep:
      return "";
    case Edge::Word:
      return "(?s:.)";
    case Edge::NonWord:
      return lead ? "(?:\\A|[^0-9A-Za-z_])" : "(?:[^0-9A-Za-z_]|\\z)";
  }
  return "";
}

// One form of a keyword of the one pass: what replaced its edges, and its
// body in RE2 syntax.
using LoweredForm = std::pair<std::pair<Edge, Edge>, std::string>;

bool word_char_at(std::string_view text, std::size_t at) {
  return at < text.size() && is_word_char(decode_utf8(text, at).first);
}

bool word_char_before(std::string_view text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;  // back to the start of the character
  while (start > 0 &&
         (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
    --start;
  }
  return word_char_at(text, start);
}

// Whether the Unicode word boundaries that `edges` replaced hold around a
// body matched at `body`: a non-word edge needs the text's end or a
// non-word character beside it, a word edge a word character.
bool edges_hold(std::pair<Edge, Edge> edges, std::string_view text, Span body) {
  const bool lead_ok =
      edges.first == Edge::Keep ||
      (edges.first == Edge::Word) == word_char_before(text, body.begin);
  const bool trail_ok =
      edges.second == Edge::Keep ||
      (edges.second == Edge::Word) == word_char_at(text, body.end);
  return lead_ok && trail_ok;
}

// The keyword's forms added to `groups` and to `kept`; false when RE2 cannot
// run one of them exactly on every text, or the budget cannot afford them.
bool add_forms(const Node& node, Groups& groups, std::vector<LoweredForm>& kept,
               SetBudget& budget) {
  std::vector<std::pair<std::pair<Edge, Edge>, std::string>> lowered;
  std::uint64_t text = 0;
  for (const KeywordForm& form : keyword_forms(node)) {
    if (has_unicode_word_look(form.body)) return false;
    std::optional<std::string> body = to_re2(form.body);
    if (!body) return false;
    text += body->size();
    lowered.push_back({{form.lead, form.trail}, std::move(*body)});
  }
  if (!budget.engine.take(compiled_size(node))) return false;
  if (!budget.memory.take(text)) return false;
  kept = lowered;
  for (auto& [edges, body] : lowered) {
    groups.bodies[edges].push_back(std::move(body));
  }
  return true;
}

std::unique_ptr<SetBudget> budget_for(const std::vector<std::string>& sources) {
  std::uint64_t bytes = 0;
  for (const std::string& source : sources) bytes += source.size();
  return std::unique_ptr<SetBudget>(new SetBudget{
      CompileBudget(MEMORY_BASE + MEMORY_PER_SOURCE_BYTE * bytes),
      CompileBudget(ENGINE_BASE + ENGINE_PER_SOURCE_BYTE * bytes)});
}

constexpr const char* OUT_OF_MEMORY = "out of memory while compiling";

}  // namespace

struct KeywordSet::Slot {
  std::once_flag once;
  std::unique_ptr<Pattern> pattern;  // set when it compiled
  std::string error;                 // otherwise the compile error
  // find()'s loose form of a keyword of the one pass with its body as group
  // 1, compiled on first use; absent when the keyword has several forms or
  // RE2 refused it.
  std::once_flag spot_once;
  std::unique_ptr<RE2> spot;
  bool out_of_memory = false;  // or compiling ran out of memory

  std::string failure() const { return out_of_memory ? OUT_OF_MEMORY : error; }
};

// How the keyword patterns are searched, worked out once from all of them.
struct KeywordSet::Plan {
  std::size_t compiled = 0;  // keywords before the first that does not compile
  std::string error;         // that one's compile error
  bool broken = false;       // there is such a keyword
  // Patterns for the keywords RE2 runs exactly on any text, together; none
  // when there are no such keywords or RE2 refused one of the patterns (then
  // they are searched one by one).
  std::vector<std::unique_ptr<RE2>> combined;
  std::vector<std::size_t> combined_members;  // keyword indexes, from 1
  std::vector<std::size_t> one_by_one;        // keyword indexes, from 1

  // For find(): each member's forms, by keyword index (empty for keywords
  // that are not members). Patterns are built from them on first use, so a
  // set of thousands of words does not keep thousands of texts with the
  // edges' large classes written out.
  std::vector<std::vector<LoweredForm>> forms_of;

  // The combined keywords that may match, in one pass over the text: each
  // form with loose edges (see loose_edge), so it finds every keyword that
  // matches and perhaps a few that do not. Absent when RE2 refused it.
  mutable std::once_flag finder_once;
  mutable std::unique_ptr<RE2::Set> finder;
  mutable std::vector<std::size_t> finder_keywords;  // per form of `finder`

  // For find() on long texts: the one pass cut in halves, quarters and so
  // on (node k covers a range of combined_members, its children 2k and
  // 2k+1 the two halves), each part's pattern built on first use.
  struct Part {
    std::once_flag once;
    std::vector<std::unique_ptr<RE2>> res;  // empty when RE2 refused one
  };
  mutable std::once_flag parts_once;
  mutable std::unique_ptr<Part[]> parts;  // 4 per member, made on first use

  // Whether some member of [lo, hi) matches `text`; empty when RE2 refused
  // that part's patterns.
  std::optional<bool> part_matches(std::size_t node, std::size_t lo,
                                   std::size_t hi,
                                   const re2::StringPiece& text) const {
    std::call_once(parts_once, [&] {
      parts = std::make_unique<Part[]>(4 * combined_members.size());
    });
    Part& slot = parts[node];
    std::call_once(slot.once, [&] {
      Groups groups;
      for (std::size_t j = lo; j < hi; ++j) {
        for (const auto& [edges, body] : forms_of[combined_members[j]]) {
          groups.bodies[edges].push_back(body);
        }
      }
      std::vector<std::unique_ptr<RE2>> built;
      for (const std::string& pattern : groups.combined()) {
        auto re = std::make_unique<RE2>(pattern, re2_options(SET_MAX_MEM));
        if (!re->ok()) return;
        built.push_back(std::move(re));
      }
      slot.res = std::move(built);
    });
    if (slot.res.empty()) return std::nullopt;
    for (const std::unique_ptr<RE2>& re : slot.res) {
      if (re->Match(text, 0, text.size(), RE2::UNANCHORED, nullptr, 0)) {
        return true;
      }
    }
    return false;
  }

  // Whether a combined pattern matches `prepared`.
  bool combined_match(std::string_view prepared) const;

  void build_finder() const {
    // A set split into several combined patterns is too large for one
    // RE2::Set to be worth building; find() halves the one pass instead.
    if (combined.size() > 1) return;
    auto set =
        std::make_unique<RE2::Set>(re2_options(SET_MAX_MEM), RE2::UNANCHORED);
    for (const std::size_t keyword : combined_members) {
      for (const auto& [edges, body] : forms_of[keyword]) {
        const std::string loose = loose_edge(edges.first, true) + "(?:" + body +
                                  ")" + loose_edge(edges.second, false);
        if (set->Add(loose, nullptr) < 0) return;
        finder_keywords.push_back(keyword);
      }
    }
    if (set->Compile()) finder = std::move(set);
  }
};

KeywordSet::KeywordSet(std::string preprocess,
                       std::vector<std::string> keywords) {
  sources.reserve(keywords.size() + 1);
  sources.push_back(std::move(preprocess));
  for (std::string& k : keywords) sources.push_back(std::move(k));
  slots = std::make_unique<Slot[]>(sources.size());
  budget = budget_for(sources);
}

KeywordSet::~KeywordSet() = default;

const KeywordSet::Slot& KeywordSet::compiled(std::size_t index) const {
  Slot& slot = slots[index];
  // Nothing may throw through call_once: out of memory becomes this
  // pattern's compile error (recorded without allocating), kept like any
  // other for the stored set.
  std::call_once(slot.once, [&]() noexcept {
    try {
      auto outcome = Pattern::compile(sources[index], budget.get());
      if (auto* error = std::get_if<CompileError>(&outcome)) {
        slot.error = std::move(error->message);
      } else {
        slot.pattern = std::move(std::get<std::unique_ptr<Pattern>>(outcome));
      }
    } catch (...) {
      slot.pattern.reset();
      slot.out_of_memory = true;
    }
  });
  return slot;
}

const KeywordSet::Plan& KeywordSet::planned() const {
  // Not std::call_once: planning may run out of memory, and an exception
  // then leaves no plan behind, so the next check plans again.
  if (const Plan* ready = plan_ready.load(std::memory_order_acquire))
    return *ready;
  std::lock_guard<std::mutex> lock(plan_lock);
  if (!plan) plan = make_plan();
  plan_ready.store(plan.get(), std::memory_order_release);
  return *plan;
}

std::unique_ptr<KeywordSet::Plan> KeywordSet::make_plan() const {
  auto p = std::make_unique<Plan>();
  Groups groups;
  for (std::size_t i = 1; i < sources.size(); ++i) {
    std::variant<CompiledForm, CompileError> form = compile_form(sources[i]);
    if (auto* error = std::get_if<CompileError>(&form)) {
      p->broken = true;
      p->error = std::move(error->message);
      break;
    }
    std::vector<LoweredForm> kept;
    if (add_forms(std::get<CompiledForm>(form).node, groups, kept, *budget)) {
      p->combined_members.push_back(i);
      p->forms_of.resize(i + 1);
      p->forms_of[i] = std::move(kept);
    } else {
      // Compiled now, in list order, so a pattern the set's budget cannot
      // afford ends the list exactly like a broken one.
      const Slot& slot = compiled(i);
      if (!slot.pattern) {
        p->broken = true;
        p->error = slot.failure();
        break;
      }
      p->one_by_one.push_back(i);
    }
    ++p->compiled;
  }
  for (const std::string& text : groups.combined()) {
    auto re = std::make_unique<RE2>(text, re2_options(SET_MAX_MEM));
    if (!re->ok()) {
      // Too large for RE2: search these one by one instead.
      p->combined.clear();
      p->one_by_one.insert(p->one_by_one.end(), p->combined_members.begin(),
                           p->combined_members.end());
      std::sort(p->one_by_one.begin(), p->one_by_one.end());
      p->combined_members.clear();
      p->forms_of.clear();
      break;
    }
    p->combined.push_back(std::move(re));
  }
  return p;
}

CheckResult KeywordSet::broken_result(const Plan& p) const {
  // The keywords before the broken one all compiled.
  return {CheckResult::Kind::InvalidPattern, p.error, p.compiled};
}

std::optional<CheckResult> KeywordSet::remove_preprocess(
    std::string_view input, std::optional<std::string>& prepared,
    OffsetMap* kept) const {
  const Slot& pre = compiled(0);
  if (!pre.pattern) {
    return CheckResult{CheckResult::Kind::InvalidPattern, pre.failure(), {}};
  }
  prepared = pre.pattern->remove_all(input, kept);
  if (!prepared) {
    return CheckResult{CheckResult::Kind::InvalidPattern,
                       "preprocess pattern matches part of a character; "
                       "removing it would leave text that is not UTF-8",
                       {}};
  }
  return std::nullopt;
}

bool KeywordSet::Plan::combined_match(std::string_view prepared) const {
  for (const std::unique_ptr<RE2>& re : combined) {
    if (re->Match(re2::StringPiece(prepared.data(), prepared.size()), 0,
                  prepared.size(), RE2::UNANCHORED, nullptr, 0)) {
      return true;
    }
  }
  return false;
}

CheckResult KeywordSet::check(std::string_view input) const {
  std::optional<std::string> removed;
  if (std::optional<CheckResult> fault = remove_preprocess(input, removed)) {
    return *fault;
  }
  const std::string& prepared = *removed;
  const Plan& p = planned();
  if (p.combined_match(prepared)) return {CheckResult::Kind::Match, {}, {}};
  for (const std::size_t i : p.one_by_one) {
    const Slot& slot = compiled(i);
    // Only after RE2 refused a combined pattern can a pattern still fail
    // here (the set's budget spent); the list holds no combined ones then.
    if (!slot.pattern) {
      return {CheckResult::Kind::InvalidPattern, slot.failure(), i - 1};
    }
    if (slot.pattern->search(prepared)) {
      return {CheckResult::Kind::Match, {}, {}};
    }
  }
  if (p.broken) return broken_result(p);
  return {CheckResult::Kind::NoMatch, {}, {}};
}

std::size_t KeywordSet::first_combined(const Plan& p, std::string_view prepared,
                                       std::optional<Span>& span) const {
  if (prepared.size() > FINDER_MAX_TEXT) {
    return first_by_halves(p, prepared, span);
  }
  std::call_once(p.finder_once, [&] { p.build_finder(); });
  std::vector<int> forms;
  RE2::Set::ErrorInfo failure{RE2::Set::kNoError};
  if (p.finder == nullptr ||
      (!p.finder->Match(re2::StringPiece(prepared.data(), prepared.size()),
                        &forms, &failure) &&
       failure.kind != RE2::Set::kNoError)) {
    // No finder (too large for RE2), or it ran out of memory on this text.
    return first_by_halves(p, prepared, span);
  }
  std::vector<std::size_t> candidates;
  candidates.reserve(forms.size());
  for (const int form : forms) {
    candidates.push_back(p.finder_keywords[static_cast<std::size_t>(form)]);
  }
  std::sort(candidates.begin(), candidates.end());
  // In list order, the first candidate that matches; its search also gives
  // the span.
  for (const std::size_t i : candidates) {
    span = exact_find(p, i, prepared);
    if (span) return i;
  }
  return NONE;
}

std::size_t KeywordSet::first_by_halves(const Plan& p,
                                        std::string_view prepared,
                                        std::optional<Span>& span) const {
  const re2::StringPiece text(prepared.data(), prepared.size());
  std::size_t node = 1;
  std::size_t lo = 0;
  std::size_t hi = p.combined_members.size();
  // Some member of [lo, hi) matches: the first half, if one of its members
  // does, otherwise the second.
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    const std::optional<bool> left = p.part_matches(2 * node, lo, mid, text);
    const bool in_left = left.value_or(false);
    if (!left.has_value()) {
      // Refused by RE2: its members one by one.
      for (std::size_t j = lo; j < mid; ++j) {
        const std::size_t keyword = p.combined_members[j];
        if ((span = exact_find(p, keyword, prepared))) return keyword;
      }
    }
    if (in_left) {
      node = 2 * node;
      hi = mid;
    } else {
      node = 2 * node + 1;
      lo = mid;
    }
  }
  const std::size_t keyword = p.combined_members[lo];
  span = exact_find(p, keyword, prepared);
  return span ? keyword : NONE;
}

std::optional<Span> KeywordSet::exact_find(const Plan& p, std::size_t keyword,
                                           std::string_view prepared) const {
  Slot& slot = slots[keyword];
  // A keyword of one form is searched in its loose form (see loose_edge),
  // which stays small. Every match of the keyword is a match of that form,
  // so the form's leftmost-first match is the keyword's own when the exact
  // boundaries hold around its body; when they do not (a non-ASCII word
  // character beside it), the keyword's own pattern decides.
  const LoweredForm* single =
      keyword < p.forms_of.size() && p.forms_of[keyword].size() == 1
          ? &p.forms_of[keyword].front()
          : nullptr;
  std::call_once(slot.spot_once, [&] {
    if (single == nullptr) return;
    const auto& [edges, body] = *single;
    auto re = std::make_unique<RE2>(loose_edge(edges.first, true) + "(" + body +
                                        ")" + loose_edge(edges.second, false),
                                    re2_options(PATTERN_MAX_MEM));
    if (re->ok()) slot.spot = std::move(re);
  });
  if (slot.spot) {
    re2::StringPiece groups[2];
    if (!slot.spot->Match(re2::StringPiece(prepared.data(), prepared.size()), 0,
                          prepared.size(), RE2::UNANCHORED, groups, 2)) {
      return std::nullopt;
    }
    const auto begin =
        static_cast<std::size_t>(groups[1].data() - prepared.data());
    const Span body{begin, begin + groups[1].size()};
    if (edges_hold(single->first, prepared, body)) return body;
  }
  const Slot& own = compiled(keyword);
  if (!own.pattern) return std::nullopt;
  return own.pattern->find(prepared);
}

CheckResult KeywordSet::find(std::string_view input, Span& span) const {
  OffsetMap kept;
  std::optional<std::string> removed;
  if (std::optional<CheckResult> fault =
          remove_preprocess(input, removed, &kept)) {
    return *fault;
  }
  const std::string& prepared = *removed;
  const Plan& p = planned();
  // The combined pass answers yes or no as check() does; only on yes is the
  // first matching keyword worked out.
  std::size_t first = NONE;
  std::optional<Span> found;
  if (p.combined_match(prepared)) first = first_combined(p, prepared, found);
  for (const std::size_t i : p.one_by_one) {
    if (i > first) break;
    const Slot& slot = compiled(i);
    if (!slot.pattern) {
      return {CheckResult::Kind::InvalidPattern, slot.failure(), i - 1};
    }
    if (std::optional<Span> own = slot.pattern->find(prepared)) {
      first = i;
      found = own;
      break;
    }
  }
  if (first == NONE) {
    if (p.broken) return broken_result(p);
    return {CheckResult::Kind::NoMatch, {}, {}};
  }
  span = kept.to_input(*found, input.size());
  return {CheckResult::Kind::Match, {}, first - 1};
}

std::optional<CheckResult> KeywordSet::prepare() const {
  const Slot& pre = compiled(0);
  if (!pre.pattern) {
    return CheckResult{CheckResult::Kind::InvalidPattern, pre.failure(), {}};
  }
  const Plan& p = planned();
  for (const std::size_t i : p.one_by_one) {
    const Slot& slot = compiled(i);
    if (!slot.pattern) {
      return CheckResult{CheckResult::Kind::InvalidPattern, slot.failure(),
                         i - 1};
    }
  }
  std::call_once(p.finder_once, [&] { p.build_finder(); });
  if (p.broken) return broken_result(p);
  return std::nullopt;
}

}  // namespace vurn::regex
