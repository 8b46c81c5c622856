// The longest run of exact bytes that every match of a pattern holds (a
// stretch of single code points, case-sensitive, with only zero-width
// assertions between them: `домx` in `кот\b \bдомx`), and a search for it
// that skips the text at memchr speed on its rarest byte. A text without it
// holds no match, so the pattern's own engine need not read it. Immutable;
// safe to share between threads.
#ifndef VURN_REGEX_ENGINES_REQUIRED_NEEDLE_H_
#define VURN_REGEX_ENGINES_REQUIRED_NEEDLE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "regex/syntax/ir.h"

namespace vurn::regex {

class RequiredNeedle {
 public:
  // Shorter runs are too common to skip much text.
  static constexpr std::size_t MIN_BYTES = 2;
  static constexpr std::size_t MAX_BYTES = 64;

  // The needle of `node`, or nothing when no match need hold MIN_BYTES
  // exact bytes.
  static std::optional<RequiredNeedle> of(const Node& node);

  // False when `text` does not hold the needle. True when it does, or when
  // the rare byte turned up so often that checking each place would cost
  // more than the engine it spares (then the engine decides).
  bool may_hold(std::string_view text) const;

  const std::string& bytes() const { return needle; }

 private:
  std::string needle;
  std::size_t rare = 0;  // the byte memchr looks for
};

}  // namespace vurn::regex

#endif  // VURN_REGEX_ENGINES_REQUIRED_NEEDLE_H_
