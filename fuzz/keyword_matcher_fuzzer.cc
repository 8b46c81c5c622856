// Fuzzes the keyword-set search. Input: keyword patterns one per line, then
// a NUL byte, then a text. Property: KeywordMatcher names the same first
// matching keyword, and the same broken pattern, as compiling and searching
// the patterns one by one in list order; the keyword's match searched near
// where the matcher found it is its leftmost-first match in the whole text;
// on the text repeated to a few KiB, the matcher and the keywords one by one
// agree whether any keyword matches.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "regex/engines/compiled_form.h"
#include "regex/engines/pattern.h"
#include "regex/sets/keyword_matcher.h"
#include "text/utf8.h"

namespace {

using namespace vurn::regex;

// Keeps each run fast: the PikeVM costs program size times text length.
constexpr std::size_t MAX_INSTS = 2000;
constexpr std::size_t MAX_KEYWORDS = 16;
// Longer than the stretches a yes/no search reads a long text in.
constexpr std::size_t LONG_TEXT_BYTES = 4096 + 512;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "keyword matcher disagrees: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  if (split == std::string_view::npos) return 0;
  // An exact-size copy, so an over-read is caught by the address sanitizer.
  const std::string text(input.substr(split + 1));
  if (!vurn::text::is_valid_utf8(text)) return 0;
  std::vector<std::string> keywords;
  for (std::size_t pos = 0; pos <= split;) {
    const std::size_t end = std::min(input.find('\n', pos), split);
    keywords.emplace_back(input.substr(pos, end - pos));
    if (keywords.size() > MAX_KEYWORDS) return 0;
    pos = end + 1;
  }
  std::optional<std::size_t> expected;
  std::unique_ptr<Pattern> expected_pattern;
  std::size_t compiled = 0;
  bool broken = false;
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    auto form = compile_form(keywords[i]);
    auto* parsed = std::get_if<CompiledForm>(&form);
    if (parsed == nullptr) {
      broken = true;
      break;
    }
    if (parsed->program.insts.size() > MAX_INSTS) return 0;
    auto outcome = Pattern::compile(keywords[i]);
    auto* pattern = std::get_if<std::unique_ptr<Pattern>>(&outcome);
    check(pattern != nullptr, "a keyword's form compiles, its pattern not");
    ++compiled;
    if (!expected && (*pattern)->search(text)) {
      expected = i;
      expected_pattern = std::move(*pattern);
    }
  }
  const KeywordMatcher matcher(keywords);
  check(matcher.compiled() == compiled, "number of compiled keywords");
  check(matcher.broken().has_value() == broken, "broken keyword");
  const std::optional<KeywordMatcher::Found> found = matcher.first_match(text);
  check(found.has_value() == expected.has_value() &&
            (!found || found->keyword == *expected),
        "first matching keyword");
  if (found) {
    const std::optional<Span> whole = expected_pattern->find(text);
    const std::optional<Span> near =
        KeywordMatcher::leftmost(*expected_pattern, text, *found);
    check(
        whole && near && near->begin == whole->begin && near->end == whole->end,
        "span of the first matching keyword");
  }
  check(matcher.matches(text) == expected.has_value(), "any keyword matches");
  // The text repeated past the first 4 KiB: a yes/no search reads long
  // texts a stretch at a time, and the copies cross where stretches meet.
  if (!text.empty() && compiled > 0) {
    std::string longer;
    while (longer.size() < LONG_TEXT_BYTES) longer += text;
    bool any = false;
    for (std::size_t i = 0; i < compiled && !any; ++i) {
      auto outcome = Pattern::compile(keywords[i]);
      any = std::get<std::unique_ptr<Pattern>>(outcome)->search(longer);
    }
    check(matcher.matches(longer) == any, "any keyword matches a long text");
  }
  return 0;
}
