/*
 * Checks BitParallelSearch against the reference engines. Hand-picked linear patterns are run on
 * texts at their count limits and on random texts, through the shared agreement harness. Further
 * tests fix which patterns build() accepts, including the 65-position threshold. They also check
 * that KeywordMatcher sends a long linear keyword to its own pattern, and that end_anchored_start
 * finds the leftmost start of matches ending at the text's end.
 */
#include "regex/engines/bit_parallel_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/engines/compiled_form.h"
#include "regex/sets/keyword_matcher.h"
#include "tests/support/regex_agreement.h"

namespace vurn::regex {
namespace {

// Concatenates n copies of unit; n of zero gives the empty string.
std::string times(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

// Long and short linear patterns, with runs of optional positions that
// cross word boundaries or touch each other, loops inside them and
// non-ASCII classes, word-boundary assertions: each against texts around
// its limits and random ones, compared with the oracle (the agreement
// harness builds the bit-parallel search for every linear pattern).
TEST(BitParallelSearch, AnswersAsTheOracle) {
  struct Case {
    const char* pattern;
    std::vector<std::string> texts;
  };
  // Texts sit on both sides of a count's limit, for example 70 and 71 repeats for {0,70}; "a{64}b"
  // and "a{63}b" have 65 and 64 positions, one bit past and exactly at one 64-bit word.
  const Case cases[] = {
      {"a[bc]{0,70}d",
       {"ad", "a" + times("b", 70) + "d", "a" + times("bc", 35) + "d",
        "a" + times("b", 71) + "d", "xa" + times("c", 63) + "d",
        "a" + times("b", 64) + "xd"}},
      {"x{60,130}y",
       {times("x", 59) + "y", times("x", 60) + "y", times("x", 130) + "y",
        times("x", 200) + "y", times("x", 64) + "z" + times("x", 59) + "y"}},
      {"q[a-z]{1,1000}Z",
       {"qZ", "qaZ", "q" + times("a", 1000) + "Z", "q" + times("a", 1001) + "Z",
        times("qa", 600) + "Z", "q" + times("a", 999) + " Z"}},
      {"a{64}b", {times("a", 63) + "b", times("a", 64) + "b", "b"}},
      {"a{63}b", {times("a", 62) + "b", times("a", 63) + "b"}},
      {"ab{0,3}c{0,2}d",
       {"ad", "abd", "acd", "abbbccd", "abbbbd", "accc d", "abcbd"}},
      {"ab?c*d?e", {"ae", "abe", "acccde", "abde", "abcdde", "abdce"}},
      {"ab*c", {"ac", "abbbbc", "ab", "abxc"}},
      {"a.*b", {"ab", "a\nb", "a xyz b", "ba"}},
      {"\xC3\xA9{2,3}\\pL{0,70}\xD0\xB6",
       {"\xC3\xA9\xC3\xA9\xD0\xB6", "\xC3\xA9\xD0\xB6",
        "\xC3\xA9\xC3\xA9" + times("\xCE\xB1", 70) + "\xD0\xB6",
        "\xC3\xA9\xC3\xA9" + times("\xCE\xB1", 71) + "\xD0\xB6",
        "\xC3\xA9\xC3\xA9 \xD0\xB6"}},
      {"(?i)k{2}[^a]{3,66}\\d",
       {"KK123", "kKbbb7", "kk" + times("a", 3) + "1"}},
      // Word-boundary assertions before required positions and at the end.
      {"\\pL[\\pL\\d]{70}\\B!",
       {"a" + times("1", 70) + "!", "a" + times("1", 69) + "!",
        "a" + times("\xC3\xA9", 70) + "!", "a" + times("1", 70) + " !"}},
      {"\\b\\w{2,70}\\b",
       {"ab", "a", " \xC3\xA9\xC3\xA9 ", times("a", 71), "a b", "_x"}},
      {"x\\B\\by", {"xy", "x y"}},
      {"(?-u:\\b)\\w+y{2}(?-u:\\b)",
       {"\xC3\xA9"
        "ayy",
        "ayy", "ayyz", "ayy ", "\xC3\xA9yy\xC3\xA9"}},
      {"xa*b\\Bc+\\b", {"xbc", "xb c", "xabcc!", "xbcc\xC3\xA9", "xabbc"}},
  };
  // A fixed seed keeps the 200 random texts per case, each of 0 to 150 units, the same on every
  // run.
  std::mt19937 rng(20261213);
  const std::vector<std::string> alphabet = {
      "a", "b", "c", "d", "e",  "x",        "y",        "q",
      "Z", "k", "1", " ", "\n", "\xC3\xA9", "\xD0\xB6", "\xCE\xB1"};
  for (const Case& c : cases) {
    const std::unique_ptr<testing::Engines> engines =
        testing::build_engines(c.pattern);
    ASSERT_NE(engines, nullptr) << c.pattern;
    // Every case must be linear, or it would not test the bit-parallel search at all.
    ASSERT_NE(engines->bit_parallel, nullptr) << c.pattern;
    std::vector<std::string> texts = c.texts;
    for (int k = 0; k < 200; ++k) {
      std::string text;
      const int length = std::uniform_int_distribution<int>(0, 150)(rng);
      for (int i = 0; i < length; ++i) {
        const int pick = std::uniform_int_distribution<int>(
            0, static_cast<int>(alphabet.size()) - 1)(rng);
        text += alphabet[static_cast<std::size_t>(pick)];
      }
      texts.push_back(text);
    }
    for (const std::string& text : texts) {
      const std::optional<testing::Expected> expected =
          testing::oracle_answer(engines->form, text);
      // The oracle gives no answer when a text needs more steps than it allows.
      if (!expected) continue;  // beyond the oracle's steps
      // An empty string from disagreement means every engine gave the oracle's answer.
      EXPECT_EQ(testing::disagreement(*engines, text, *expected), "")
          << c.pattern << " on \"" << text << "\"";
    }
  }
}

// min_positions of 1 lets short patterns be judged only on whether they are linear.
TEST(BitParallelSearch, TakesLinearPatternsWithARequiredStart) {
  struct Case {
    const char* pattern;
    bool linear;
  };
  // "a?b" and "a{0,3}" fail because the first position is optional, "a\b\w?" because an optional
  // position follows an assertion, "a\b$" and "a{3}$" because end of text is not a word assertion,
  // and "(?:ab){2}" because a repeat body must be a class.
  const Case cases[] = {
      {"[a-z]", true},       {"a[bc]*?d{2,}", true},
      {"a|b", false},  // an alternation, even of single characters
      {"(?:ab|cd)e", false}, {"\\ba{3}", true},
      {"a{3}\\b", true},     {"a\\b\\w?", false},
      {"a\\b$", false},      {"xa*\\bb", true},
      {"a{3}$", false},      {"(?-u:\\W)a", false},
      {"a?b", false},        {"ab*", true},
      {"a{0,3}", false},     {"(?:ab){2}", false},
      {"(?:ab)+", false},
  };
  for (const Case& c : cases) {
    const Node node = std::get<Node>(parse_form(c.pattern));
    EXPECT_EQ(BitParallelSearch::build(node, 1) != nullptr, c.linear)
        << c.pattern;
  }
  const Node short_one = std::get<Node>(parse_form("a{63}b"));
  const Node long_one = std::get<Node>(parse_form("a{64}b"));
  // With the default min_positions of 65, "a{63}b" (64 positions) is refused and "a{64}b" (65) is
  // built.
  EXPECT_EQ(BitParallelSearch::build(short_one), nullptr);
  EXPECT_NE(BitParallelSearch::build(long_one), nullptr);
}

// A long linear keyword is searched with its own pattern (which runs the
// bit-parallel search), never in an RE2 group, whose DFA thrashes on it.
TEST(BitParallelSearch, LongLinearKeywordsLeaveTheCombinedSearch) {
  const KeywordMatcher matcher(
      std::vector<std::string>{"q[a-z]{1,1000}Z", "hello"});
  KeywordMatcher::Work work;
  // Zero groups and one pattern show that the long keyword was matched by its own pattern, with no
  // group search.
  EXPECT_TRUE(matcher.matches(times("qa", 600) + "Z", work));
  EXPECT_EQ(work.groups, 0u);
  EXPECT_EQ(work.patterns, 1u);
}

}  // namespace
}  // namespace vurn::regex

namespace vurn::regex {
namespace {

// Read backwards from the end of the text, a linear pattern ending in `$`
// gives the start of its leftmost match: the oracle's.
TEST(BitParallelSearch, EndAnchoredStartIsTheLeftmostMatchs) {
  struct Case {
    const char* pattern;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"\\w{1,100}$",
       {"", " ", "abc", "ab cd", times("a", 150), "x " + times("a", 99),
        times("\xC3\xA9", 120) + "a", "abc\n"}},
      {"a[bc]{0,70}d$", {"ad", "abd", "a" + times("c", 70) + "d", "xad ad"}},
      {"x+y{2,80}$", {"xyy", "xxxyy", "xy", "xxy" + times("y", 80)}},
  };
  for (const Case& c : cases) {
    // Each pattern must compile.
    const CompiledForm form = std::get<CompiledForm>(compile_form(c.pattern));
    const std::unique_ptr<BitParallelSearch> search =
        BitParallelSearch::build_end_anchored(form.node, 1);
    ASSERT_NE(search, nullptr) << c.pattern;
    for (const std::string& text : c.texts) {
      const std::optional<testing::Expected> expected =
          testing::oracle_answer(form, text);
      ASSERT_TRUE(expected.has_value());
      const std::optional<std::size_t> start = search->end_anchored_start(text);
      // The search and the oracle must agree on whether there is a match and, when there is one,
      // on where it starts.
      ASSERT_EQ(start.has_value(), expected->first.has_value())
          << c.pattern << " on \"" << text << "\"";
      if (start) {
        EXPECT_EQ(*start, expected->first->begin) << c.pattern;
      }
    }
  }
  // Longer than the oracle reads: the start a thousand letters back.
  const Node long_one = std::get<Node>(parse_form("\\w{1,1000}$"));
  const std::unique_ptr<BitParallelSearch> search =
      BitParallelSearch::build_end_anchored(long_one);
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(search->end_anchored_start(times("a", 1500)), 500u);
  // 2 is a byte offset just past "x ": the match covers all 999 units and stops at the space.
  EXPECT_EQ(search->end_anchored_start("x " + times("\xC3\xA9", 999)), 2u);
  // A trailing space leaves no word character before the end of the text, so nothing matches.
  EXPECT_EQ(search->end_anchored_start(times("a", 1500) + " "), std::nullopt);
  const Node unanchored = std::get<Node>(parse_form("a{70}b"));
  // Without a final end-of-text assertion, build_end_anchored refuses the pattern.
  EXPECT_EQ(BitParallelSearch::build_end_anchored(unanchored, 1), nullptr);
}

}  // namespace
}  // namespace vurn::regex
