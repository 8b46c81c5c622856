// Fuzzes the pattern parser and the engines. Input: a pattern, a NUL byte,
// then a text. Property (the regex differential test's, on any input): on
// valid UTF-8 text, the Pattern the checker uses, the PikeVM and the RE2
// keyword form all give the naive oracle's answer, for whether the pattern
// matches and for what removal leaves.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/regex_agreement.h"
#include "text/utf8.h"

namespace {

using namespace vurn::regex;

// Keeps each run fast: the PikeVM costs program size times text length, and
// the oracle backtracks.
constexpr std::size_t MAX_INSTS = 4000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  // Exact-size copies, so an over-read is caught by the address sanitizer.
  const std::string pattern(input.substr(0, split));
  const std::string text(split == std::string_view::npos
                             ? std::string_view()
                             : input.substr(split + 1));
  const auto engines = testing::build_engines(pattern);
  if (!engines || engines->form.program.insts.size() > MAX_INSTS) return 0;
  if (!vurn::text::is_valid_utf8(text)) return 0;
  const auto expected = testing::oracle_answer(engines->form, text);
  if (!expected) return 0;  // the oracle ran out of steps
  const std::string wrong = testing::disagreement(*engines, text, *expected);
  if (!wrong.empty()) {
    std::fprintf(stderr, "engines disagree: %s\n", wrong.c_str());
    std::abort();
  }
  return 0;
}
