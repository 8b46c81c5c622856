// A stored keyword set's patterns, compiled on first use and kept: the
// preprocess pattern, then the keyword patterns in list order up to the
// first that does not compile (those after it are never reached). Each
// outcome (compiled, or the compile error) is kept, so every check answers
// exactly as if it compiled the patterns itself in list order: a match
// before the broken pattern answers Match, otherwise the broken pattern
// answers InvalidPattern. The compiled keywords are searched in one pass of
// combined RE2 patterns (several for a large set) where RE2 is exact for
// them, the rest one by one. Compiling is bounded: a pattern source above
// 64 KiB is refused with the size-limit error, and the set shares one
// budget proportional to its size (see SetBudget), so no document buys
// compiled state out of proportion to its length. Out of memory while
// compiling a pattern counts as its compile error; out of memory while
// planning the search propagates, and the next check plans again. check() is
// safe to call from many threads at once: compiled state is built once and then
// only read.
#ifndef VURN_REGEX_KEYWORD_SET_H_
#define VURN_REGEX_KEYWORD_SET_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "regex/pattern.h"

namespace vurn::regex {

struct SetBudget;

struct CheckResult {
  enum class Kind { Match, NoMatch, InvalidPattern };
  Kind kind;
  std::string error;  // for InvalidPattern: the compile error's description
};

class KeywordSet {
 public:
  KeywordSet(std::string preprocess, std::vector<std::string> keywords);
  ~KeywordSet();
  KeywordSet(const KeywordSet&) = delete;
  KeywordSet& operator=(const KeywordSet&) = delete;

  // Removes the preprocess pattern's matches from `input`, then searches the
  // keyword patterns in list order and stops at the first that matches. A
  // pattern reached that does not compile ends the check with InvalidPattern.
  CheckResult check(std::string_view input) const;

 private:
  struct Slot;
  struct Plan;
  const Slot& compiled(std::size_t index) const;  // 0 = preprocess
  const Plan& planned() const;
  std::unique_ptr<Plan> make_plan() const;

  std::vector<std::string> sources;  // preprocess, then the keywords
  std::unique_ptr<Slot[]> slots;
  std::unique_ptr<SetBudget> budget;
  mutable std::mutex plan_lock;
  mutable std::unique_ptr<Plan> plan;  // guarded by plan_lock
  mutable std::atomic<const Plan*> plan_ready{nullptr};
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_KEYWORD_SET_H_
