// A stored keyword set's patterns, compiled on first use and kept: the
// preprocess pattern first, then the keyword patterns in list order and only
// as far as a check reaches. Each pattern's outcome (compiled, or its compile
// error) is kept, so every check answers exactly as if it compiled the
// patterns itself. check() is safe to call from many threads at once.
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
  const Slot& compiled(std::size_t index) const;  // 0 = preprocess

  std::vector<std::string> sources;  // preprocess, then the keywords
  std::unique_ptr<Slot[]> slots;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_KEYWORD_SET_H_
