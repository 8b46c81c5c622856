#include "regex/sets/keyword_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "regex/engines/bit_parallel_search.h"
#include "regex/engines/compiled_form.h"
#include "regex/engines/pike_vm.h"
#include "regex/engines/re2_lowering.h"
#include "regex/engines/search_form.h"
#include "regex/sets/compile_budget.h"
#include "regex/sets/literal_form.h"
#include "regex/sets/required_factors.h"

namespace vurn::regex {
namespace {

constexpr std::uint32_t NONE = LiteralIndex::NONE;

// RE2's budget for one group's program and DFA cache.
constexpr std::int64_t GROUP_MAX_MEM = 8 << 20;
// Keywords per group before any split: large enough that a set of patterns
// without literals still needs few passes, small enough that most groups
// fit the budget at the first try.
constexpr std::size_t GROUP_KEYWORDS = 256;
// The most pattern text in one group. RE2 takes time that grows faster than
// linearly with a huge alternation, and its simplifier gives up (writing to
// standard error) past a million regexp nodes, so longer groups are split.
constexpr std::size_t GROUP_MAX_TEXT = 256 * 1024;
// Keywords whose matches may be longer than this are searched for their
// span over the whole text.
constexpr std::uint64_t MAX_NEAR_BYTES = 64 * 1024;

re2::StringPiece piece(std::string_view text) {
  return re2::StringPiece(text.data(), text.size());
}

// A keyword RE2 runs exactly on any text: its forms, lowered, with the
// edges that replaced its leading and trailing word boundaries.
struct Lowered {
  std::uint32_t keyword;
  std::string source;
  std::vector<std::pair<std::pair<Edge, Edge>, std::string>> forms;
};

std::optional<Lowered> lower(std::uint32_t keyword, std::string_view source,
                             const Node& node) {
  Lowered out{keyword, std::string(source), {}};
  for (const KeywordForm& form : keyword_forms(node)) {
    // RE2 is not exact for a Unicode \b, and its DFA gives up on large
    // counted classes or thrashes on long linear patterns: those keywords
    // are searched with their own pattern.
    if (has_unicode_word_look(form.body) ||
        re2_dfa_outgrows_budget(form.body) ||
        BitParallelSearch::build(form.body) != nullptr) {
      return std::nullopt;
    }
    std::optional<std::string> body = to_re2(form.body);
    if (!body) return std::nullopt;
    out.forms.push_back({{form.lead, form.trail}, std::move(*body)});
  }
  return out;
}

// One RE2 pattern for several keywords: bodies grouped by their edges so
// each edge class is written once per group, sorted (RE2 then shares their
// common prefixes) and deduplicated.
std::string combined_pattern(std::span<const Lowered> members) {
  std::map<std::pair<Edge, Edge>, std::vector<std::string_view>> bodies;
  for (const Lowered& member : members) {
    for (const auto& [edges, body] : member.forms) {
      bodies[edges].push_back(body);
    }
  }
  std::string out;
  for (auto& [edges, parts] : bodies) {
    std::sort(parts.begin(), parts.end());
    parts.erase(std::unique(parts.begin(), parts.end()), parts.end());
    if (!out.empty()) out.push_back('|');
    out += edge_re2(edges.first, true);
    out += "(?:";
    for (std::size_t k = 0; k < parts.size(); ++k) {
      if (k > 0) out.push_back('|');
      out += "(?:";
      out += parts[k];
      out += ")";
    }
    out += ")";
    out += edge_re2(edges.second, false);
  }
  return out;
}

}  // namespace

// Keywords searched in one pass of one RE2 program.
struct KeywordMatcher::Group {
  std::unique_ptr<RE2> combined;
  std::vector<Lowered> members;  // in list order
  std::uint32_t lowest = NONE;   // the first member's keyword
  std::uint32_t highest = NONE;  // the last member's keyword
  bool unfiltered = false;       // a member requires no factor

  // Which members match, for first_match(); built on first use.
  mutable std::once_flag finder_once;
  mutable std::unique_ptr<RE2::Set> finder;
  mutable std::vector<std::uint32_t> finder_keywords;  // per finder pattern

  bool matches(std::string_view text) const {
    return combined->Match(piece(text), 0, text.size(), RE2::UNANCHORED,
                           nullptr, 0);
  }

  void build_finder() const {
    auto set =
        std::make_unique<RE2::Set>(re2_options(GROUP_MAX_MEM), RE2::UNANCHORED);
    for (const Lowered& member : members) {
      for (const auto& [edges, body] : member.forms) {
        const std::string whole = edge_re2(edges.first, true) + "(?:" + body +
                                  ")" + edge_re2(edges.second, false);
        if (set->Add(whole, nullptr) < 0) return;
        finder_keywords.push_back(member.keyword);
      }
    }
    if (set->Compile()) finder = std::move(set);
  }

  // The first member below `below` that matches, or NONE.
  std::uint32_t first(std::string_view text, std::uint32_t below) const {
    if (!matches(text)) return NONE;
    std::call_once(finder_once, [&] { build_finder(); });
    if (finder) {
      std::vector<int> hits;
      RE2::Set::ErrorInfo info{};
      if (finder->Match(piece(text), &hits, &info)) {
        std::uint32_t best = below;
        for (const int hit : hits) {
          best = std::min(best, finder_keywords[static_cast<std::size_t>(hit)]);
        }
        return best == below ? NONE : best;
      }
      if (info.kind == RE2::Set::kNoError) return NONE;
    }
    // No finder (RE2 refused it, or its DFA ran out of memory on this
    // text): the members one by one, compiled for this search only.
    for (const Lowered& member : members) {
      if (member.keyword >= below) break;
      auto outcome = Pattern::compile(member.source);
      auto* pattern = std::get_if<std::unique_ptr<Pattern>>(&outcome);
      if (pattern && (*pattern)->search(text)) return member.keyword;
    }
    return NONE;
  }
};

KeywordMatcher::KeywordMatcher(std::span<const std::string> keywords,
                               bool literals_only, SetBudget* budget) {
  std::vector<Lowered> lowered;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    std::variant<Node, CompileError> form = parse_form(keywords[i]);
    if (auto* failure = std::get_if<CompileError>(&form)) {
      error = std::move(*failure);
      break;
    }
    const auto keyword = static_cast<std::uint32_t>(i);
    // Spans come from the keyword's own pattern (KeywordSet), so this
    // matcher, which tells only which keyword matches, searches the search
    // form; the budget is charged for the keyword as written.
    Node& node = std::get<Node>(form);
    const std::size_t size = compiled_size(node);
    const bool cut = cut_to_search_form(node);
    if (every_keyword_needs_one) {
      std::optional<RequiredNeedle> needle = needles.size() < MAX_NEEDLES
                                                 ? RequiredNeedle::of(node)
                                                 : std::nullopt;
      if (needle) {
        needles.push_back(std::move(*needle));
      } else {
        every_keyword_needs_one = false;
        needles.clear();
      }
    }
    // With a budget, each keyword is charged what it costs here, as if it
    // were compiled on its own; one it cannot afford ends the list.
    const auto affords = [&](CompileBudget SetBudget::*part,
                             std::uint64_t bytes) {
      return budget == nullptr || (budget->*part).take(bytes);
    };
    std::optional<std::vector<LiteralForm>> forms = literal_forms(node);
    if (forms && !affords(&SetBudget::memory, size)) {
      error = set_budget_error();
      break;
    }
    ++compiled_count;
    bool indexed = forms.has_value();
    if (forms) {
      for (const LiteralForm& f : *forms) {
        if (!literals.add(keyword, f)) indexed = false;
      }
    }
    // A keyword only partly indexed is also searched below: both answers
    // are right, the index's just incomplete.
    if (indexed) {
      // A cut keyword's occurrences are not its matches: first_match()
      // leaves its span to the whole pattern.
      const std::uint64_t bound = cut ? UNBOUNDED : max_match_bytes(node);
      if (bound <= MAX_NEAR_BYTES) {
        match_bound.resize(keyword + 1, 0);
        match_bound[keyword] =
            forms->size() == 1 &&
                    fixed_match_length(node) == forms->front().steps.size()
                ? EXACT
                : static_cast<std::uint32_t>(bound);
      }
      ++indexed_count;
      continue;
    }
    if (literals_only) {
      left_out = true;
      continue;
    }
    std::optional<Lowered> l = lower(keyword, keywords[i], node);
    std::uint64_t text = 0;
    if (l) {
      for (const auto& lowered_form : l->forms)
        text += lowered_form.second.size();
    }
    factors.add(keyword, required_factors(node));
    if (l && affords(&SetBudget::engine, size) &&
        affords(&SetBudget::memory, text)) {
      lowered.push_back(std::move(*l));
    } else {
      // It parsed above; its program may not fit what is left of the
      // budget, and then it ends the list.
      auto outcome = Pattern::compile(keywords[i], budget);
      if (auto* p = std::get_if<std::unique_ptr<Pattern>>(&outcome)) {
        one_by_one.emplace_back(keyword, std::move(*p));
      } else {
        error = std::get<CompileError>(std::move(outcome));
        --compiled_count;
        break;
      }
    }
  }
  literals.build();
  factors.build();
  match_bound.shrink_to_fit();

  // Groups of consecutive keywords; a group RE2 refuses is split in half,
  // and a single keyword it refuses is searched on its own.
  std::vector<std::pair<std::size_t, std::size_t>> pending;
  for (std::size_t lo = 0; lo < lowered.size(); lo += GROUP_KEYWORDS) {
    pending.emplace_back(lo, std::min(lowered.size(), lo + GROUP_KEYWORDS));
  }
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const auto [lo, hi] = pending.back();
    pending.pop_back();
    const std::span<const Lowered> members(lowered.data() + lo, hi - lo);
    const std::string pattern = combined_pattern(members);
    std::unique_ptr<RE2> re;
    if (pattern.size() <= GROUP_MAX_TEXT || hi - lo == 1) {
      re = std::make_unique<RE2>(pattern, re2_options(GROUP_MAX_MEM));
    }
    if (re && re->ok()) {
      auto group = std::make_unique<Group>();
      group->combined = std::move(re);
      const auto first = lowered.begin() + static_cast<std::ptrdiff_t>(lo);
      const auto last = lowered.begin() + static_cast<std::ptrdiff_t>(hi);
      group->members.assign(std::make_move_iterator(first),
                            std::make_move_iterator(last));
      group->lowest = group->members.front().keyword;
      group->highest = group->members.back().keyword;
      group->unfiltered = std::any_of(
          group->members.begin(), group->members.end(),
          [&](const Lowered& m) { return !factors.filtered(m.keyword); });
      groups.push_back(std::move(group));
    } else if (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      pending.emplace_back(mid, hi);
      pending.emplace_back(lo, mid);
    } else {
      auto outcome = Pattern::compile(lowered[lo].source);
      if (auto* p = std::get_if<std::unique_ptr<Pattern>>(&outcome)) {
        one_by_one.emplace_back(lowered[lo].keyword, std::move(*p));
      }
    }
  }
  std::sort(one_by_one.begin(), one_by_one.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
}

KeywordMatcher::~KeywordMatcher() = default;

KeywordMatcher::Layout KeywordMatcher::layout() const {
  Layout layout;
  layout.indexed = indexed_count;
  for (const auto& group : groups) layout.grouped += group->members.size();
  layout.alone = one_by_one.size();
  return layout;
}

std::uint32_t KeywordMatcher::search(std::string_view text, std::uint32_t below,
                                     bool any, LiteralIndex::Occurrence* where,
                                     Work* work) const {
  // A small set whose every keyword needs exact bytes the text lacks.
  if (every_keyword_needs_one && !needles.empty() &&
      std::none_of(needles.begin(), needles.end(),
                   [&](const RequiredNeedle& n) { return n.may_hold(text); })) {
    return NONE;
  }
  std::uint32_t best = literals.search(text, below, any, where);
  if (best == NONE) best = below;
  const std::uint32_t indexed = best;
  if (any && best != below) return best;
  // Which keywords the text holds every factor of: one pass for them all,
  // made only when a keyword outside the index is to be searched.
  std::optional<FactorFilter::Candidates> candidates;
  const auto allowed = [&]() -> const FactorFilter::Candidates& {
    if (!candidates) candidates = factors.candidates(text);
    return *candidates;
  };
  for (const auto& group : groups) {
    if (group->lowest >= best) continue;
    if (!group->unfiltered &&
        !allowed().any_between(group->lowest,
                               std::min(group->highest, best - 1))) {
      continue;
    }
    if (work != nullptr) ++work->groups;
    if (any) {
      if (group->matches(text)) return group->lowest;
      continue;
    }
    const std::uint32_t hit = group->first(text, best);
    if (hit != NONE) best = hit;
  }
  for (const auto& [keyword, pattern] : one_by_one) {
    if (keyword >= best) break;
    if (factors.filtered(keyword) && !allowed().allows(keyword, true)) {
      continue;
    }
    if (work != nullptr) ++work->patterns;
    if (pattern->search(text)) {
      best = keyword;
      break;
    }
  }
  if (where != nullptr && best != indexed) *where = {0, text.size()};
  return best == below ? NONE : best;
}

std::optional<KeywordMatcher::Found> KeywordMatcher::first_match(
    std::string_view text) const {
  LiteralIndex::Occurrence at{0, text.size()};
  const std::uint32_t hit = search(text, NONE, false, &at);
  if (hit == NONE) return std::nullopt;
  const std::size_t bound = hit < match_bound.size() ? match_bound[hit] : 0;
  if (bound == 0) return Found{hit, 0, text.size(), false};
  // Every match spans that one form's code points: the earliest-ending
  // occurrence is also the leftmost, and its span the match's.
  if (bound == EXACT) return Found{hit, at.start, at.end, true};
  // `at` is a match of the keyword, and no match of it ends before `at`
  // ends: the leftmost one starts at most at its start and at least `bound`
  // before its end, and spans at most `bound` bytes.
  std::size_t begin = at.end > bound ? at.end - bound : 0;
  std::size_t end = std::min(text.size(), at.start + bound);
  begin = character_start(text, begin);
  end = character_end(text, end);
  return Found{hit, begin, end, false};
}

std::optional<Span> KeywordMatcher::leftmost(const Pattern& pattern,
                                             std::string_view text,
                                             const Found& found) {
  if (found.exact) return Span{found.near_begin, found.near_end};
  if (found.near_begin == 0 && found.near_end == text.size()) {
    return pattern.find(text);
  }
  // The stretch with one more character on each side, so assertions inside
  // it see their true neighbours. Only a match that begins or ends in those
  // extra characters could owe itself to the cut (a start of text, a word
  // boundary); then the whole text decides.
  std::size_t from = found.near_begin;
  if (from > 0) from = character_start(text, from - 1);
  std::size_t to = found.near_end;
  if (to < text.size()) to = character_end(text, to + 1);
  const std::optional<Span> near = pattern.find(text.substr(from, to - from));
  if (near && from + near->begin >= found.near_begin &&
      from + near->end <= found.near_end) {
    return Span{from + near->begin, from + near->end};
  }
  return pattern.find(text);
}

bool KeywordMatcher::matches(std::string_view text) const {
  return search(text, NONE, true) != NONE;
}

bool KeywordMatcher::matches(std::string_view text, Work& work) const {
  return search(text, NONE, true, nullptr, &work) != NONE;
}

}  // namespace vurn::regex
