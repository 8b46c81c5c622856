// A stored keyword set's patterns, compiled on first use and kept: the
// preprocess pattern, then the keyword patterns in list order up to the
// first that does not compile (those after it are never reached). Each
// outcome (compiled, or the compile error) is kept, so every check answers
// exactly as if it compiled the patterns itself in list order: a match
// before the broken pattern answers Match, otherwise the broken pattern
// answers InvalidPattern. The compiled keywords are searched together by a
// KeywordMatcher, whose cost barely grows with their number. find() answers
// the same and also names the first matching keyword and where it matched.
// Compiling is bounded: a pattern source above 512 KiB is refused with the
// size-limit error, and the set shares one budget proportional to its size
// (see SetBudget), so no document buys compiled state out of proportion to
// its length. Out of memory while compiling a pattern counts as its compile
// error; out of memory while planning the search propagates, and the next
// check plans again. All three operations are safe to call from many
// threads at once: compiled state is built once and then only read.
#ifndef VURN_REGEX_SETS_KEYWORD_SET_H_
#define VURN_REGEX_SETS_KEYWORD_SET_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/engines/pattern.h"
#include "regex/engines/pike_vm.h"

namespace vurn::regex {

struct SetBudget;

struct CheckResult {
  enum class Kind { Match, NoMatch, InvalidPattern };
  Kind kind;
  std::string error;  // for InvalidPattern: what is wrong with the pattern
  // For InvalidPattern: the keyword (from 0) that does not compile, none when
  // it is the preprocess pattern. For find()'s Match: the matching keyword.
  std::optional<std::size_t> keyword;
};

class KeywordSet {
 public:
  KeywordSet(std::string preprocess, std::vector<std::string> keywords);
  ~KeywordSet();
  KeywordSet(const KeywordSet&) = delete;
  KeywordSet& operator=(const KeywordSet&) = delete;

  // Removes the preprocess pattern's matches from `input`, then searches the
  // keyword patterns in list order and stops at the first that matches. A
  // pattern reached that does not compile ends the check with InvalidPattern,
  // and so does a preprocess match that would cut a character in two.
  CheckResult check(std::string_view input) const;

  // The same answer as check(); on Match, `keyword` is the first keyword in
  // list order that matches, and `span` the bytes of `input` that hold its
  // leftmost-first match in the prepared text (removed bytes inside it
  // included). Costs one check and, on a match, one search that tells which
  // keyword matches first and one search of that keyword for its span.
  CheckResult find(std::string_view input, Span& span) const;

  // Compiles the preprocess pattern, every keyword up to the first that does
  // not compile, and the search, so later calls pay for none of it.
  // The InvalidPattern result for a pattern that does not compile, if any.
  std::optional<CheckResult> prepare() const;

  // Whether check() would run on compiled state alone: the preprocess
  // pattern and the search are built (by prepare() or an earlier check), so
  // it compiles nothing and waits for no other thread's compiling.
  bool ready() const;

  // After prepare(): how the compiled keywords are searched, and the bytes
  // charged to the set's compile budgets so far.
  struct Layout {
    std::size_t indexed = 0;  // by the literal index alone
    std::size_t grouped = 0;  // in groups (a lazy DFA or an RE2 program each)
    std::size_t alone = 0;    // one by one (RE2, lazy DFA or PikeVM)
    std::uint64_t memory_bytes = 0;
    std::uint64_t engine_bytes = 0;
  };
  Layout layout() const;

 private:
  struct Slot;
  struct Plan;
  const Slot& compiled(std::size_t index) const;  // 0 = preprocess
  const Plan& planned() const;
  std::unique_ptr<Plan> make_plan() const;
  CheckResult broken_result(const Plan& plan) const;
  // The failure of a preprocess pattern that does not compile, if so.
  std::optional<CheckResult> preprocess_fault() const;
  // Fills `prepared` with `input` less the preprocess matches; the
  // InvalidPattern result instead when the preprocess pattern does not
  // compile or a match would cut a character in two.
  std::optional<CheckResult> remove_preprocess(
      std::string_view input, std::optional<std::string>& prepared,
      OffsetMap* kept = nullptr) const;

  std::vector<std::string> sources;  // preprocess, then the keywords
  std::unique_ptr<Slot[]> slots;
  std::unique_ptr<SetBudget> budget;
  mutable std::mutex plan_lock;
  mutable std::unique_ptr<Plan> plan;  // guarded by plan_lock
  mutable std::atomic<const Plan*> plan_ready{nullptr};
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_KEYWORD_SET_H_
