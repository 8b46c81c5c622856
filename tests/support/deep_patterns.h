// Keywords nested as deep as the pattern dialect allows (250 levels), one
// for each engine a keyword can land on (the literal index, RE2, the lazy
// DFA and the PikeVM), with where each first matches in DEEP_MATCH_TEXT;
// none matches DEEP_NO_MATCH_TEXT. For tests that run them on small stacks.
#ifndef VURN_TESTS_SUPPORT_DEEP_PATTERNS_H_
#define VURN_TESTS_SUPPORT_DEEP_PATTERNS_H_

#include <cstddef>
#include <string>
#include <vector>

namespace vurn::test_support {

inline constexpr const char* DEEP_MATCH_TEXT = "a bad, bad word";
inline constexpr const char* DEEP_NO_MATCH_TEXT = "a fine word";

// `levels` times `open`, then `inner`, then `levels` times `close`.
inline std::string nested(int levels, const std::string& open,
                          const std::string& inner, const std::string& close) {
  std::string out;
  for (int k = 0; k < levels; ++k) out += open;
  out += inner;
  for (int k = 0; k < levels; ++k) out += close;
  return out;
}

struct DeepPattern {
  std::string pattern;
  std::size_t begin, end;  // its leftmost-first match in DEEP_MATCH_TEXT
};

inline std::vector<DeepPattern> deep_patterns() {
  return {
      {nested(249, "(", "bad", ")"), 2, 5},
      {nested(249, "(?:", "bad", ")"), 2, 5},
      {nested(249, "[", "b", "]") + "ad", 2, 5},
      {nested(124, "(?:x|", "bad", ")"), 2, 5},
      {"\\wa" + nested(123, "(?:", "d", ")*"), 2, 5},
      {nested(124, "(?:", "b\\w{1,9}", "){1}"), 2, 5},
      {"(?-u:\\Wb" + nested(122, "(?:", "ad", ")?") + ")", 1, 5},
      {"\\bb" + nested(122, "(?:", "ad\\b", ")?"), 2, 5},
      {"bad" + nested(248, "", "", "*"), 2, 5},
  };
}

}  // namespace vurn::test_support

#endif  // VURN_TESTS_SUPPORT_DEEP_PATTERNS_H_
