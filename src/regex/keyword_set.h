// A stored keyword set's patterns, compiled on first use and kept: the
// preprocess pattern, then the keyword patterns in list order up to the
// first that does not compile (those after it are never reached). Each
// outcome (compiled, or the compile error) is kept, so every check answers
// exactly as if it compiled the patterns itself in list order: a match
// before the broken pattern answers Match, otherwise the broken pattern
// answers InvalidPattern. The compiled keywords are searched together by a
// KeywordMatcher, whose cost does not grow with their number. check() is safe
// to call from many threads at once: compiled state is built once and then only
// read.
#ifndef VURN_REGEX_KEYWORD_SET_H_
#define VURN_REGEX_KEYWORD_SET_H_

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "regex/pattern.h"

namespace vurn::regex {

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

  std::vector<std::string> sources;  // preprocess, then the keywords
  std::unique_ptr<Slot[]> slots;
  mutable std::once_flag plan_once;
  mutable std::unique_ptr<Plan> plan;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_KEYWORD_SET_H_
