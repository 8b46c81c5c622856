// The search of a keyword set's patterns, planned once from all of them so a
// check costs about the same for ten keywords as for a million: keywords
// with a literal form go into one literal index (case-folded multi-literal
// search with exact checks of the candidates); the others, in groups, on
// the lazy DFA of their alternation (each thread with states of its own: no
// lock, nothing written that another thread reads), or, for the shapes that
// DFA does not take, in RE2 programs small enough that none passes its
// memory budget; the rest are searched one by one with their own compiled
// pattern. A yes/no search reads the text a stretch at a time with the
// literal index and the DFA groups together, so it ends in the stretch of
// the first match any of them finds. Keywords outside the index that need
// a narrow piece of text (`Z`, `w17`, a digit) and are not on a DFA are
// searched only when one pass for all those pieces finds each of theirs in
// the text (see FactorFilter). Answers are those of searching the keywords
// one by one in list order. Immutable once built; safe to search from many
// threads.
#ifndef VURN_REGEX_SETS_KEYWORD_MATCHER_H_
#define VURN_REGEX_SETS_KEYWORD_MATCHER_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "regex/engines/lazy_dfa.h"
#include "regex/engines/pattern.h"
#include "regex/engines/required_needle.h"
#include "regex/sets/literal_index.h"
#include "regex/sets/required_factors.h"

namespace re2 {
class RE2;
}

namespace vurn::regex {

struct GroupMember;

class KeywordMatcher {
 public:
  // Compiles `keywords` in list order up to the first that does not compile;
  // those after it are never reached and not compiled. With `literals_only`,
  // keywords without a literal form are left out (and literal_only() is
  // false): for a quick literal probe that costs no regex program. With
  // `budget`, each keyword's compiled size is charged to it, and a keyword
  // it cannot afford ends the list like one that does not compile (with
  // the size-limit error).
  explicit KeywordMatcher(std::span<const std::string> keywords,
                          bool literals_only = false,
                          SetBudget* budget = nullptr);
  ~KeywordMatcher();
  KeywordMatcher(const KeywordMatcher&) = delete;
  KeywordMatcher& operator=(const KeywordMatcher&) = delete;

  // How many keywords compiled (those before the first that does not).
  std::size_t compiled() const { return compiled_count; }
  // The first keyword that does not compile, with its compile error.
  const std::optional<CompileError>& broken() const { return error; }

  // True when every compiled keyword is searched by the literal index
  // alone: no regex engine, no lock, nothing written while searching.
  bool literal_only() const {
    return !left_out && groups.empty() && one_by_one.empty();
  }

  // The first compiled keyword in list order (from 0) that matches somewhere
  // in `text`, and the stretch of `text` that holds its leftmost-first
  // match: all of it, unless the literal index found the keyword and its
  // matches have a bounded length. With `exact`, the stretch is the match:
  // the keyword has one literal form, which every match spells out.
  struct Found {
    std::size_t keyword;
    std::size_t near_begin;
    std::size_t near_end;
    bool exact;
  };
  std::optional<Found> first_match(std::string_view text) const;

  // The leftmost-first match in `text` of `pattern`, the found keyword's
  // own: searched only near where the keyword was found, so its cost does
  // not grow with the text around it.
  static std::optional<Span> leftmost(const Pattern& pattern,
                                      std::string_view text,
                                      const Found& found);

  // Whether any compiled keyword matches somewhere in `text`.
  bool matches(std::string_view text) const;

  // How the compiled keywords are searched: by the literal index alone, in
  // a group (one lazy DFA or RE2 program), or one by one with their own
  // pattern (a keyword
  // the index holds only in part is also counted where it is searched).
  struct Layout {
    std::size_t indexed = 0;
    std::size_t grouped = 0;
    std::size_t alone = 0;
  };
  Layout layout() const;

  // What a search spent beyond the literal index: RE2 groups run (or
  // groups whose DFA gave up), keywords searched with their own pattern,
  // and groups read on their DFA.
  struct Work {
    std::size_t groups = 0;
    std::size_t patterns = 0;
    std::size_t dfa_groups = 0;
  };
  // matches(), counting its work into `work`.
  bool matches(std::string_view text, Work& work) const;

 private:
  struct Group;

  // The lowest matching keyword below `below`, or NONE; with `any`, the
  // first found.
  std::uint32_t search(std::string_view text, std::uint32_t below, bool any,
                       LiteralIndex::Occurrence* where = nullptr,
                       Work* work = nullptr) const;
  // A yes/no search of the literal index and the first DFA groups
  // together, stretch by stretch: the keyword found, or NONE; a group whose
  // DFA gave up on the text is marked in `gave_up`, for its other engines.
  std::uint32_t search_in_stretches(
      std::string_view text,
      std::array<bool, LazyDFA::CACHES_PER_THREAD>& gave_up, Work* work) const;
  // Groups `members` (in list order) on the lazy DFA or on RE2; with
  // `on_dfa`, a keyword the DFA refuses alone moves to `to_re2` when RE2
  // is exact for it.
  void build_groups(std::vector<GroupMember>& members, bool on_dfa,
                    std::vector<GroupMember>& to_re2);
  // Adds `member` to the keywords searched one by one with their own pattern.
  void search_alone(const GroupMember& member);

  std::size_t compiled_count = 0;
  std::size_t indexed_count = 0;  // searched by the literal index alone
  bool left_out = false;          // a keyword was left out: see the constructor
  std::optional<CompileError> error;
  LiteralIndex literals;
  // Per keyword that the literal index alone finds: the most bytes one of
  // its matches can span, or EXACT (see Found); 0 for the others.
  static constexpr std::uint32_t EXACT = 0xFFFFFFFF;
  std::vector<std::uint32_t> match_bound;
  // DFA groups first (dfa_groups of them), then RE2 groups.
  std::vector<std::unique_ptr<Group>> groups;
  std::size_t dfa_groups = 0;
  // The narrow pieces of text the keywords outside the index require.
  FactorFilter factors;
  // Keywords no RE2 program is exact for, with their own pattern.
  std::vector<std::pair<std::uint32_t, std::unique_ptr<Pattern>>> one_by_one;
  // For a set of a few keywords that each need exact bytes: a text that
  // holds none of them is answered before any engine reads it.
  static constexpr std::size_t MAX_NEEDLES = 4;
  std::vector<RequiredNeedle> needles;
  bool every_keyword_needs_one = true;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_KEYWORD_MATCHER_H_
