// A search that reads the text backwards from its end, for patterns whose
// every match ends at the end of the text (`\w{1,1000}$`): the sets of
// program counters from which the rest of the text leads to a match, one
// position further back at each step, until the set is empty or holds the
// program's start (a match starts there). A bounded pattern reads at most
// its longest match, whatever the text's length, and a text that ends in a
// character no match can end with is answered after one. Only patterns
// whose one assertion is the end of the text, and that read code points,
// qualify: nothing else then depends on where the text was cut. Immutable
// once built; safe to share between threads.
#ifndef VURN_REGEX_ENGINES_END_ANCHORED_SEARCH_H_
#define VURN_REGEX_ENGINES_END_ANCHORED_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "regex/engines/program.h"
#include "regex/syntax/ir.h"

namespace vurn::regex {

class EndAnchoredSearch {
 public:
  // The search for `node`, compiled into `program` (which must outlive
  // it); null when some match of it need not end at the end of the text,
  // it has another assertion, reads single bytes, or has no bound.
  static std::unique_ptr<EndAnchoredSearch> build(const Node& node,
                                                  const Program& program);

  // Where the leftmost match in `text` starts (every match ends at the
  // end); nothing when none. With `any`, where some match starts: enough
  // for a yes/no answer, and found sooner.
  std::optional<std::size_t> start(std::string_view text, bool any) const;

 private:
  EndAnchoredSearch() = default;

  const Program* prog = nullptr;
  std::uint64_t max_bytes = 0;
  ReversedEmptyMoves reversed;         // the moves that read nothing
  std::vector<std::uint32_t> matches;  // the Match instructions
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_END_ANCHORED_SEARCH_H_
