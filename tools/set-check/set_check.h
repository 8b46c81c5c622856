// The check of a keyword-set document before it ships: read with the
// library's own document reader, every pattern compiled with the library's
// own compiler, and the set prepared exactly as a checking program would
// prepare it. Used by `vurn-keywords --check-set` and by the local keyword
// service at start. Pure function of the text; safe from any thread.
#ifndef VURN_TOOLS_SET_CHECK_SET_CHECK_H_
#define VURN_TOOLS_SET_CHECK_SET_CHECK_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vurn::tools {

struct SetCheck {
  // One line per problem, without a file name: the document error ("not a
  // keyword-set document: the member \"preprocess\" is missing at byte
  // 23"), or a pattern that does not compile ("keyword 3 \"a(\": regex
  // parse error at offset 1: missing )").
  std::vector<std::string> problems;
  bool document = false;  // the text is a keyword-set document
  // The rest only when `document`.
  std::size_t keywords = 0;
  std::size_t broken = 0;  // keywords that do not compile
  // The library compiles in list order and stops at the first pattern that
  // does not compile: the keywords it searches, and how.
  std::size_t searched = 0;
  std::size_t indexed = 0;         // by the literal index alone
  std::size_t grouped = 0;         // in groups: a lazy DFA or RE2 program each
  std::size_t alone = 0;           // one by one (RE2, lazy DFA or PikeVM)
  std::uint64_t memory_bytes = 0;  // charged to the set's memory budget
  double compile_ms = 0;           // the library's compile and planning
};

SetCheck check_set(std::string_view document);

// "12 keywords: 9 in the literal index, 2 in groups, 1 searched alone;
// compiled memory 10432 bytes; compile time 1.8 ms".
std::string summary_of(const SetCheck& check);

}  // namespace vurn::tools

#endif  // VURN_TOOLS_SET_CHECK_SET_CHECK_H_
