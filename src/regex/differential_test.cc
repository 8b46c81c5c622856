// The RE2 lowering against the PikeVM on generated patterns and texts: both
// must agree on whether a pattern matches and on what removal leaves, where
// RE2 claims to be exact (no Unicode word boundary, or ASCII text), and the
// keyword form must agree on yes/no everywhere.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>
#include <string>
#include <vector>

#include "regex/compiled_form.h"
#include "regex/pattern.h"
#include "regex/pike_vm.h"
#include "regex/re2_lowering.h"
#include "regex/removal.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

// Produces random patterns and texts from one seeded engine, so a given seed always yields the
// same sequence of cases and a failure can be rerun exactly.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng(seed) {}

  // Concatenates one to four pieces; below depth 2 there is a one-in-six chance (pick(0, 5) == 0)
  // of adding an alternation with a deeper pattern, so nesting stops at depth 2.
  std::string pattern(int depth = 0) {
    std::string out;
    const int items = pick(1, 4);
    for (int k = 0; k < items; ++k) out += piece(depth);
    if (depth < 2 && pick(0, 5) == 0) out += "|" + pattern(depth + 1);
    return out;
  }

  // Builds zero to ten units, so the empty text is among the cases; units mix ASCII letters,
  // digits, spaces, a newline, punctuation and non-ASCII byte sequences, so Unicode and ASCII word
  // rules can disagree.
  std::string text() {
    static const char* const UNITS[] = {"a",
                                        "b",
                                        "A",
                                        "k",
                                        " ",
                                        "\n",
                                        "1",
                                        ".",
                                        "\xC3\xA9",
                                        "\xC3\x89",
                                        "\xE2\x84\xAA",
                                        "\xC3\x9F",
                                        "\xD0\xB6",
                                        "\xE4\xB8\xAD",
                                        "\xCF\x82",
                                        "\xCC\x88",
                                        "\xC2\xA0",
                                        "_"};
    std::string out;
    const int n = pick(0, 10);
    // The upper bound is size minus one because pick includes both ends.
    for (int k = 0; k < n; ++k) out += UNITS[pick(0, std::size(UNITS) - 1)];
    return out;
  }

 private:
  // Uniform over the closed range [lo, hi].
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  // kind 0 to 5 takes an atom, 6 to 7 an assertion, and 8 to 9 a nested group, or the literal "a"
  // once depth reaches 2.
  std::string piece(int depth) {
    static const char* const ATOMS[] = {"a",
                                        "b",
                                        "k",
                                        " ",
                                        "\xC3\xA9",
                                        "\xE2\x84\xAA",
                                        "\xD0\xB6",
                                        "\xE4\xB8\xAD",
                                        ".",
                                        "\\w",
                                        "\\W",
                                        "\\d",
                                        "\\s",
                                        "\\S",
                                        "[a-c]",
                                        "[^a]",
                                        "\\pL",
                                        "\\p{Greek}",
                                        "[\\w&&[^a]]",
                                        "(?i)k",
                                        "(?i:\xC3\x89)",
                                        "(?s:.)",
                                        "(?-u:\\w)"};
    static const char* const LOOKS[] = {
        "^",   "$",      "\\b",    "\\B",       "\\A",
        "\\z", "(?m:^)", "(?m:$)", "(?-u:\\b)", "(?-u:\\B)"};
    static const char* const REPEATS[] = {
        "*", "+", "?", "*?", "+?", "??", "{2}", "{1,3}", "{0,2}?", "{2,}"};
    std::string atom;
    const int kind = pick(0, 9);
    if (kind < 6) {
      atom = ATOMS[pick(0, std::size(ATOMS) - 1)];
    } else if (kind < 8) {
      // Assertions return at once, so they never get a quantifier.
      return LOOKS[pick(0, std::size(LOOKS) - 1)];
    } else if (depth < 2) {
      atom = "(" + pattern(depth + 1) + ")";
    } else {
      atom = "a";
    }
    // One piece in three is repeated; wrapping in (?:...) makes the quantifier cover the whole
    // atom, including flag groups and classes.
    if (pick(0, 2) == 0)
      atom = "(?:" + atom + ")" + REPEATS[pick(0, std::size(REPEATS) - 1)];
    return atom;
  }

  std::mt19937 rng;
};

// 200 patterns with 12 texts each gives 2,400 comparisons of the PikeVM against Pattern, and
// against RE2 where RE2 is exact.
TEST(Differential, Re2LoweringAgreesWithPikeVM) {
  Generator gen(20240601);
  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    const std::string source = gen.pattern();
    auto form = compile_form(source);
    ASSERT_TRUE(std::holds_alternative<CompiledForm>(form)) << source;
    CompiledForm& compiled = std::get<CompiledForm>(form);
    // Decides, per pattern, whether RE2's answers count on non-ASCII text.
    const bool unicode_word = has_unicode_word_look(compiled.node);
    const PikeVM vm(compiled.program);
    const std::optional<std::string> lowered = to_re2(compiled.node);
    ASSERT_TRUE(lowered.has_value()) << source;
    const RE2 re(*lowered, re2_options(PATTERN_MAX_MEM));
    ASSERT_TRUE(re.ok()) << source << " -> " << *lowered << ": " << re.error();
    // The keyword forms joined as one alternation, checked only for yes/no agreement.
    Node keyword;
    keyword.kind = Node::Kind::Alternate;
    for (const KeywordForm& f : keyword_forms(compiled.node)) {
      keyword.subs.push_back(keyword_node(f));
    }
    std::unique_ptr<RE2> keyword_re;
    // When the alternation holds a Unicode word assertion, keyword_re stays null and its check is
    // skipped.
    if (!has_unicode_word_look(keyword)) {
      keyword_re =
          std::make_unique<RE2>(*to_re2(keyword), re2_options(PATTERN_MAX_MEM));
      ASSERT_TRUE(keyword_re->ok()) << source;
    }
    // std::get throws if compile did not yield a Pattern, which fails the test.
    auto pattern = std::get<std::unique_ptr<Pattern>>(Pattern::compile(source));
    for (int t = 0; t < 12; ++t) {
      const std::string text = gen.text();
      SCOPED_TRACE("pattern " + source + " lowered " + *lowered + " text [" +
                   text + "]");
      // The PikeVM's answers are the reference; removal asks it for the next match from each
      // offset.
      const bool vm_says = vm.matches(text);
      const std::string vm_removed = remove_matches(
          text, [&](std::size_t from) { return vm.find(text, from); });
      EXPECT_EQ(pattern->search(text), vm_says);
      EXPECT_EQ(pattern->remove_all(text), vm_removed);
      if (keyword_re) {
        EXPECT_EQ(RE2::PartialMatch(text, *keyword_re), vm_says);
      }
      // RE2 is compared only where it is exact: the pattern has no Unicode word assertion, or the
      // text is all ASCII.
      if (!unicode_word || text::is_ascii(text)) {
        EXPECT_EQ(RE2::PartialMatch(text, re), vm_says);
        EXPECT_EQ(remove_matches(re, text), vm_removed);
        ++compared;
      }
    }
  }
  // At least 1,000 of the 2,400 texts must reach the RE2 comparison, so the gate above cannot
  // quietly skip most cases.
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace vurn::regex
