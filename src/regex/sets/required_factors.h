// What every match of a keyword must contain, and a search that rules out
// at once the keywords whose required pieces a text lacks. A factor is a run
// of consecutive single characters, each from a narrow class (`Z`, `w17`,
// `[kK]`, `\d`), that every match spans somewhere: `[a-z]{1,1000}Z` needs
// `Z`, `(?:\w+\s+){1,9}w17` needs `w17`, `\w{0,1000}\d` needs a digit. A
// text that lacks one of a keyword's factors cannot hold a match of it, so
// the keyword need not be searched: one pass over the text for the factors
// of all keywords together replaces a search per keyword (or one that
// thrashes its engine). The keyword matcher uses it for the keywords the
// literal index does not find. Built once, then immutable: safe to search
// from many threads.
#ifndef VURN_REGEX_SETS_REQUIRED_FACTORS_H_
#define VURN_REGEX_SETS_REQUIRED_FACTORS_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "regex/syntax/ir.h"

namespace vurn::regex {

// A few factors of `node`, each in RE2 syntax, the most selective first;
// none when every match need not contain any narrow character (`\w+`,
// `a|b`).
std::vector<std::string> required_factors(const Node& node);

class FactorFilter {
 public:
  FactorFilter();
  ~FactorFilter();
  FactorFilter(const FactorFilter&) = delete;
  FactorFilter& operator=(const FactorFilter&) = delete;

  // Registers `keyword`'s factors, before build(); past a few MiB of
  // factor text, a keyword is left without (never ruled out).
  void add(std::uint32_t keyword, const std::vector<std::string>& factors);

  // Compiles the search of every factor added; without it (nothing added,
  // or RE2 refused the factors) every keyword may match.
  void build();

  bool empty() const { return scanner == nullptr; }

  // The keywords with factors whose every factor one text holds, in
  // ascending order; `all` when the text was not searched (no factors, or
  // the search ran out of memory): then any keyword may match.
  struct Candidates {
    bool all = true;
    std::vector<std::uint32_t> keywords;

    // Whether keyword `k` may match, given whether it has factors.
    bool allows(std::uint32_t k, bool filtered) const;
    // Whether one of the keywords in [lo, hi] is a candidate.
    bool any_between(std::uint32_t lo, std::uint32_t hi) const;
  };
  Candidates candidates(std::string_view text) const;

  // Whether `keyword` has factors (else it is never ruled out).
  bool filtered(std::uint32_t keyword) const {
    return keyword < factor_count.size() && factor_count[keyword] != 0;
  }

 private:
  std::vector<std::string> distinct;  // by factor id
  std::unordered_map<std::string, std::uint32_t> id_of;
  std::vector<std::vector<std::uint32_t>> postings;  // per factor: keywords
  std::vector<std::uint32_t> factor_count;           // per keyword
  std::size_t text_bytes = 0;                        // of the factors added
  struct Scanner;  // the RE2 set of the distinct factors
  std::unique_ptr<Scanner> scanner;
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_SETS_REQUIRED_FACTORS_H_
