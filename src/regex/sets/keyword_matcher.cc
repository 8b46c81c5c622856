#include "regex/sets/keyword_matcher.h"

#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "regex/engines/bit_parallel_search.h"
#include "regex/engines/compiled_form.h"
#include "regex/engines/lazy_dfa.h"
#include "regex/engines/pike_vm.h"
#include "regex/engines/re2_lowering.h"
#include "regex/engines/search_form.h"
#include "regex/sets/compile_budget.h"
#include "regex/sets/literal_form.h"
#include "regex/sets/required_factors.h"

namespace vurn::regex {

// A keyword outside the literal index that is searched together with
// others: its search form, and, where RE2 runs it exactly on any text, its
// forms lowered, with the edges that replaced its leading and trailing word
// boundaries.
struct GroupMember {
  std::uint32_t keyword;
  std::string source;
  std::vector<std::pair<std::pair<Edge, Edge>, std::string>> forms;
  bool re2 = false;  // the forms above are exact
  Node node;         // the search form, until the groups are built
};

namespace {

constexpr std::uint32_t NONE = LiteralIndex::NONE;

// RE2's budget for one group's program and DFA cache.
constexpr std::int64_t GROUP_MAX_MEM = 8 << 20;
// Keywords per group before any split: large enough that a set of patterns
// without literals still needs few passes, small enough that most groups
// fit the budget at the first try.
constexpr std::size_t GROUP_KEYWORDS = 256;
// The most groups on lazy DFAs: half of what each thread keeps states for,
// leaving room for single patterns' DFAs.
constexpr std::size_t MAX_DFA_GROUPS = LazyDFA::CACHES_PER_THREAD / 2;
// The most pattern text in one group. RE2 takes time that grows faster than
// linearly with a huge alternation, and its simplifier gives up (writing to
// standard error) past a million regexp nodes, so longer groups are split.
constexpr std::size_t GROUP_MAX_TEXT = 256 * 1024;
// A yes/no search of a set with DFA groups reads the text in stretches of
// this many bytes, so it ends soon after the first match of any keyword.
constexpr std::size_t STRETCH_BYTES = 4096;
// Keywords whose matches may be longer than this are searched for their
// span over the whole text.
constexpr std::uint64_t MAX_NEAR_BYTES = 64 * 1024;

re2::StringPiece piece(std::string_view text) {
  return re2::StringPiece(text.data(), text.size());
}

// How a keyword outside the literal index is searched: nothing when only
// its own pattern serves (the shapes that make a DFA's states thrash or
// outgrow their budget, which have engines of their own there).
std::optional<GroupMember> lower(std::uint32_t keyword, std::string_view source,
                                 const Node& node) {
  GroupMember out{keyword, std::string(source), {}, true, {}};
  for (const KeywordForm& form : keyword_forms(node)) {
    if (re2_dfa_outgrows_budget(form.body) ||
        BitParallelSearch::build(form.body) != nullptr) {
      return std::nullopt;
    }
    // RE2 is not exact for a Unicode \b.
    if (!out.re2 || has_unicode_word_look(form.body)) {
      out.re2 = false;
      continue;
    }
    std::optional<std::string> body = to_re2(form.body);
    if (!body) {
      out.re2 = false;
      continue;
    }
    out.forms.push_back({{form.lead, form.trail}, std::move(*body)});
  }
  if (!out.re2) out.forms.clear();
  out.node = node;
  return out;
}

// The largest count a keyword on a shared DFA may repeat a piece with.
// Counted repetitions make as many states as they count (a counter that a
// piece of text can be at any step of, `[a-z]{1,1000}Z`, far more), so a
// long count fills the states' cache on texts that hold no match; such a
// keyword stays behind the factors' pass, on RE2 or its own pattern.
constexpr std::uint64_t SHARED_DFA_MAX_COUNT = 16;

// Whether a shared lazy DFA may take the keyword: its counts are within
// SHARED_DFA_MAX_COUNT.
bool suits_shared_dfa(const Node& node) {
  return !any_node(node, [](const Node& n) {
    return n.kind == Node::Kind::Repeat &&
           (n.min > SHARED_DFA_MAX_COUNT ||
            (n.max != UNBOUNDED && n.max > SHARED_DFA_MAX_COUNT));
  });
}

// One RE2 pattern for several keywords: bodies grouped by their edges so
// each edge class is written once per group, sorted (RE2 then shares their
// common prefixes) and deduplicated.
std::string combined_pattern(std::span<const GroupMember> members) {
  std::map<std::pair<Edge, Edge>, std::vector<std::string_view>> bodies;
  for (const GroupMember& member : members) {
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

// Keywords searched in one pass: on the lazy DFA of their alternation, which
// each thread searches with states of its own (no lock, nothing written that
// another thread reads), or, for keywords the DFA does not take, on one RE2
// program.
struct KeywordMatcher::Group {
  std::unique_ptr<Program> program;  // the alternation's, for the DFA
  std::unique_ptr<LazyDFA> dfa;      // absent in an RE2 group
  std::unique_ptr<RE2> combined;     // an RE2 group's
  std::vector<GroupMember> members;  // in list order
  std::uint32_t lowest = NONE;       // the first member's keyword
  std::uint32_t highest = NONE;      // the last member's keyword
  bool unfiltered = false;           // a member requires no factor
  bool all_re2 = false;              // RE2 is exact for every member

  // Which members match, for first_match(), and the answer when the DFA
  // gives up: built on first use.
  mutable std::once_flag finder_once;
  mutable std::unique_ptr<RE2::Set> finder;
  mutable std::vector<std::uint32_t> finder_keywords;  // per finder pattern
  mutable std::once_flag patterns_once;
  mutable std::vector<std::unique_ptr<Pattern>> patterns;  // per member

  bool matches(std::string_view text) const {
    if (dfa != nullptr) {
      if (std::optional<bool> found = dfa->matches(text)) return *found;
      return first(text, NONE, false) != NONE;
    }
    return combined->Match(piece(text), 0, text.size(), RE2::UNANCHORED,
                           nullptr, 0);
  }

  void build_finder() const {
    if (!all_re2) return;
    auto set =
        std::make_unique<RE2::Set>(re2_options(GROUP_MAX_MEM), RE2::UNANCHORED);
    for (const GroupMember& member : members) {
      for (const auto& [edges, body] : member.forms) {
        const std::string whole = edge_re2(edges.first, true) + "(?:" + body +
                                  ")" + edge_re2(edges.second, false);
        if (set->Add(whole, nullptr) < 0) return;
        finder_keywords.push_back(member.keyword);
      }
    }
    if (set->Compile()) finder = std::move(set);
  }

  void build_patterns() const {
    for (const GroupMember& member : members) {
      auto outcome = Pattern::compile(member.source);
      auto* pattern = std::get_if<std::unique_ptr<Pattern>>(&outcome);
      patterns.push_back(pattern != nullptr ? std::move(*pattern) : nullptr);
    }
  }

  // The first member below `below` that matches, or NONE; with
  // `ask_group`, whether the group matches at all is asked first.
  std::uint32_t first(std::string_view text, std::uint32_t below,
                      bool ask_group = true) const {
    if (ask_group && !matches(text)) return NONE;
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
    // No finder (a member RE2 is not exact for, RE2 refused it, or its DFA
    // ran out of memory on this text): the members one by one.
    std::call_once(patterns_once, [&] { build_patterns(); });
    for (std::size_t k = 0; k < members.size(); ++k) {
      if (members[k].keyword >= below) break;
      if (patterns[k] != nullptr && patterns[k]->search(text)) {
        return members[k].keyword;
      }
    }
    return NONE;
  }
};

KeywordMatcher::KeywordMatcher(std::span<const std::string> keywords,
                               bool literals_only, SetBudget* budget) {
  std::vector<GroupMember> on_dfa;  // for groups searched on the lazy DFA
  std::vector<GroupMember> on_re2;  // for RE2 groups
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
    std::optional<GroupMember> l = lower(keyword, keywords[i], node);
    const bool shared_dfa = l && suits_shared_dfa(node);
    factors.add(keyword, required_factors(node));
    // A keyword RE2 serves is charged its lowered text; one the DFA alone
    // serves, its compiled size, as its own pattern would be.
    std::uint64_t text = size;
    if (l && l->re2) {
      text = 0;
      for (const auto& form_text : l->forms) text += form_text.second.size();
    }
    if (l && (shared_dfa || l->re2) && affords(&SetBudget::engine, size) &&
        affords(&SetBudget::memory, text)) {
      (shared_dfa ? on_dfa : on_re2).push_back(std::move(*l));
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
  // Each thread keeps the states of only so many DFAs: with more groups, a
  // check would build them afresh every time. A set with that many
  // keywords outside the index keeps them on RE2 and their own patterns,
  // behind the factors' pass.
  if (on_dfa.size() > MAX_DFA_GROUPS * GROUP_KEYWORDS) {
    for (GroupMember& member : on_dfa) {
      if (member.re2) {
        on_re2.push_back(std::move(member));
      } else {
        search_alone(member);
      }
    }
    on_dfa.clear();
  }
  build_groups(on_dfa, true, on_re2);
  // Those the DFA refused joined the list: back into list order.
  std::sort(on_re2.begin(), on_re2.end(),
            [](const GroupMember& a, const GroupMember& b) {
              return a.keyword < b.keyword;
            });
  build_groups(on_re2, false, on_re2);
  std::sort(one_by_one.begin(), one_by_one.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& group : groups) {
    if (group->dfa != nullptr) ++dfa_groups;
  }
  // The DFA groups first: a yes/no search reads them stretch by stretch
  // beside the literal index.
  std::stable_partition(groups.begin(), groups.end(),
                        [](const auto& g) { return g->dfa != nullptr; });
}

void KeywordMatcher::build_groups(std::vector<GroupMember>& members,
                                  bool on_dfa,
                                  std::vector<GroupMember>& to_re2) {
  // Groups of consecutive keywords; a group that does not build is split in
  // half. A single keyword the DFA refuses goes to RE2 when RE2 is exact for
  // it; one RE2 refuses is searched on its own.
  std::vector<std::pair<std::size_t, std::size_t>> pending;
  for (std::size_t lo = 0; lo < members.size(); lo += GROUP_KEYWORDS) {
    pending.emplace_back(lo, std::min(members.size(), lo + GROUP_KEYWORDS));
  }
  std::reverse(pending.begin(), pending.end());
  while (!pending.empty()) {
    const auto [lo, hi] = pending.back();
    pending.pop_back();
    const std::span<GroupMember> range(members.data() + lo, hi - lo);
    auto group = std::make_unique<Group>();
    if (on_dfa) {
      Node alternation;
      alternation.kind = Node::Kind::Alternate;
      for (const GroupMember& member : range)
        alternation.subs.push_back(member.node);
      std::variant<Program, std::string> program = compile_program(alternation);
      if (auto* built = std::get_if<Program>(&program)) {
        group->program = std::make_unique<Program>(std::move(*built));
        group->dfa = LazyDFA::build(*group->program);
      }
      if (group->dfa == nullptr) group->program.reset();
    } else {
      const std::string pattern = combined_pattern(range);
      if (pattern.size() <= GROUP_MAX_TEXT || hi - lo == 1) {
        auto re = std::make_unique<RE2>(pattern, re2_options(GROUP_MAX_MEM));
        if (re->ok()) group->combined = std::move(re);
      }
    }
    if (group->dfa != nullptr || group->combined != nullptr) {
      group->members.assign(std::make_move_iterator(range.begin()),
                            std::make_move_iterator(range.end()));
      group->all_re2 = true;
      for (GroupMember& member : group->members) {
        member.node = Node();
        group->all_re2 = group->all_re2 && member.re2;
      }
      group->lowest = group->members.front().keyword;
      group->highest = group->members.back().keyword;
      group->unfiltered = std::any_of(
          group->members.begin(), group->members.end(),
          [&](const GroupMember& m) { return !factors.filtered(m.keyword); });
      groups.push_back(std::move(group));
    } else if (hi - lo > 1) {
      const std::size_t mid = lo + (hi - lo) / 2;
      pending.emplace_back(mid, hi);
      pending.emplace_back(lo, mid);
    } else if (on_dfa && members[lo].re2) {
      to_re2.push_back(std::move(members[lo]));
    } else {
      search_alone(members[lo]);
    }
  }
}

void KeywordMatcher::search_alone(const GroupMember& member) {
  // It compiled when the set was read (and was charged to the budget then).
  auto outcome = Pattern::compile(member.source);
  if (auto* p = std::get_if<std::unique_ptr<Pattern>>(&outcome)) {
    one_by_one.emplace_back(member.keyword, std::move(*p));
  }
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
  std::uint32_t best = below;
  // DFA groups at the front that are already searched, and those of them
  // whose DFA gave up on this text.
  std::size_t searched = 0;
  std::array<bool, LazyDFA::CACHES_PER_THREAD> gave_up{};
  if (any && dfa_groups > 0) {
    best = search_in_stretches(text, gave_up, work);
    if (best != NONE) return best;
    best = below;
    searched = std::min(dfa_groups, LazyDFA::CACHES_PER_THREAD);
  } else {
    best = literals.search(text, below, any, where);
    if (best == NONE) best = below;
    if (any && best != below) return best;
  }
  const std::uint32_t indexed = best;
  // Which keywords the text holds every factor of: one pass for them all,
  // made only when a keyword outside the index is to be searched.
  std::optional<FactorFilter::Candidates> candidates;
  const auto allowed = [&]() -> const FactorFilter::Candidates& {
    if (!candidates) candidates = factors.candidates(text);
    return *candidates;
  };
  for (std::size_t k = 0; k < groups.size(); ++k) {
    const bool dfa_gave_up = k < searched && gave_up[k];
    if (k < searched && !dfa_gave_up) continue;
    const Group& group = *groups[k];
    if (group.lowest >= best) continue;
    // A yes/no answer does not wait for the factors' pass (an RE2 search
    // and a list) to read a DFA group: its DFA is as cheap.
    const bool on_dfa = any && group.dfa != nullptr && !dfa_gave_up;
    if (!group.unfiltered && !on_dfa &&
        !allowed().any_between(group.lowest,
                               std::min(group.highest, best - 1))) {
      continue;
    }
    if (work != nullptr) ++(on_dfa ? work->dfa_groups : work->groups);
    if (dfa_gave_up) {
      if (group.first(text, NONE, false) != NONE) return group.lowest;
      continue;
    }
    if (any) {
      if (group.matches(text)) return group.lowest;
      continue;
    }
    const std::uint32_t hit = group.first(text, best);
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

std::uint32_t KeywordMatcher::search_in_stretches(
    std::string_view text,
    std::array<bool, LazyDFA::CACHES_PER_THREAD>& gave_up, Work* work) const {
  // The literal index and the first DFA groups read each stretch in turn,
  // so the search ends in the stretch where any of them finds a match.
  // Each thread keeps the states of only so many DFAs: the groups past
  // them are searched after.
  const std::size_t count = std::min(dfa_groups, LazyDFA::CACHES_PER_THREAD);
  std::array<LazyDFA::Cursor, LazyDFA::CACHES_PER_THREAD> at{};
  LiteralIndex::Cursor indexed;
  if (work != nullptr) work->dfa_groups += count;
  for (std::size_t from = 0;;) {
    const std::size_t to = text.size() - from > STRETCH_BYTES
                               ? character_start(text, from + STRETCH_BYTES)
                               : text.size();
    const std::uint32_t hit = literals.search_until(text, to, indexed);
    if (hit != NONE) return hit;
    for (std::size_t k = 0; k < count; ++k) {
      if (gave_up[k]) continue;
      const std::optional<std::size_t> end =
          groups[k]->dfa->earliest_end_until(text, to, at[k]);
      if (!end) {
        gave_up[k] = true;
      } else if (*end != LazyDFA::NO_MATCH) {
        return groups[k]->lowest;
      }
    }
    if (to == text.size()) break;
    from = to;
  }
  return NONE;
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
