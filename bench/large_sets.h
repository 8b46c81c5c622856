// The keyword sets of the scale benchmarks, generated deterministically from
// the bench word lists: the list words, then word+suffix forms, then word
// pairs, each as a (?i)\bWORD\b pattern. Shared by the benchmarks that need
// the same large sets (scale, refresh policy).
#ifndef VURN_BENCH_LARGE_SETS_H_
#define VURN_BENCH_LARGE_SETS_H_

#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/word_lists.h"

namespace vurn::bench {

// The first `n` keyword texts: list words, word+suffix forms, word pairs.
inline std::vector<std::string> keyword_texts(std::size_t n) {
  static const char* const SUFFIXES[] = {
      "s",   "es",  "ed",  "er",   "ers",  "ing", "ly",  "y",   "ish", "ness",
      "ism", "ist", "ful", "less", "able", "ier", "est", "ity", "ous", "ize"};
  const std::vector<std::string> words = vurn::test_support::words();
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  const auto add = [&](std::string w) {
    if (out.size() < n && seen.insert(w).second) out.push_back(std::move(w));
  };
  for (const std::string& w : words) add(w);
  for (const char* suffix : SUFFIXES) {
    for (const std::string& w : words) add(w + suffix);
  }
  for (std::size_t i = 0; i < words.size() && out.size() < n; ++i) {
    for (std::size_t j = 0; j < words.size() && out.size() < n; ++j) {
      if (i != j) add(words[i] + " " + words[j]);
    }
  }
  return out;
}

inline std::vector<std::string> keyword_patterns(std::size_t n) {
  std::vector<std::string> out;
  for (const std::string& w : keyword_texts(n)) {
    out.push_back(vurn::test_support::word_pattern(w));
  }
  return out;
}

}  // namespace vurn::bench

#endif  // VURN_BENCH_LARGE_SETS_H_
