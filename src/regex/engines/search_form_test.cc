#include "regex/engines/search_form.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "regex/engines/compiled_form.h"
#include "regex/engines/re2_lowering.h"
#include "regex/sets/keyword_matcher.h"
#include "regex/sets/keyword_set.h"
#include "tests/support/regex_agreement.h"

namespace vurn::regex {
namespace {

Node parsed(const std::string& source) {
  return std::get<Node>(parse_form(source));
}

TEST(SearchForm, CutsOnlyTheOuterEdges) {
  struct Case {
    const char* pattern;
    const char* cut;  // null: nothing to cut
  };
  const Case cases[] = {
      {"[a-z]{1,1000}Z", "[a-z]Z"},
      {".{1,1000}Z", ".Z"},
      {"\\w{0,1000}\\d", "\\d"},
      {"\\w{1,1000}$", "\\w$"},
      {"\\pL{1,200}\\b", "\\pL\\b"},
      {"(?:\\w+\\s+){1,9}w7", "\\w\\s+w7"},
      {"x{3,7}", "x{3}"},
      {"ab+c+", "ab+c"},
      {"a*b?c{2,}d??", "c{2}"},
      {"(?:a{2,4}|b{0,3}c)d*", "(?:a{2}|c)"},
      {"(?:(?:ab){1,3}){1,2}", "ab"},
      // An assertion holds where it stands: an edge behind it stays whole,
      // the other edge is cut.
      {"\\bx{1,5}", "\\bx"},
      {"a+\\b", "a\\b"},
      {"\\bx{2,5}\\b", nullptr},
      {"^a+b", nullptr},
      {"\\w{1000}Z", nullptr},
      {"a(?:b|c)+d", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    Node node = parsed(c.pattern);
    const std::optional<std::string> before = to_re2(node);
    const bool changed = cut_to_search_form(node);
    EXPECT_EQ(changed, c.cut != nullptr);
    EXPECT_EQ(to_re2(node), c.cut ? to_re2(parsed(c.cut)) : before);
  }
}

// The cut forms only decide whether there is a match; every answer, spans
// and removal included, stays the pattern's own.
TEST(SearchForm, AnswersStayThePatternsOwn) {
  const char* const patterns[] = {
      "[a-z]{1,1000}Z", "\\w{0,50}\\d",        "\\w{1,1000}$",
      "\\pL{1,200}\\b", "(?:\\w+\\s+){1,9}w7", "(?:a{2,4}|b{0,3}c)d*",
      "x{2,3}",         "\\bx{1,5}",           "(?:ab){1,3}\\B",
      "(?:|a){1,4}b",
  };
  const char* const texts[] = {
      "",           "Z",
      "aaaaZ",      "aZ bZ",
      "ab12",       "abc",
      "a b c w7",   "one two  w7 w8",
      "xxxxx",      "x xx",
      "abababab",   "ababx",
      "ccd bbbcdd", "\xC3\xA9\xC3\xA9!",
      "aaaab",      "\xC3\xA9t\xC3\xA9 ",
  };
  for (const char* source : patterns) {
    const std::unique_ptr<testing::Engines> engines =
        testing::build_engines(source);
    ASSERT_NE(engines, nullptr) << source;
    const KeywordSet set("", {source});
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(source) + " on \"" + text + "\"");
      const std::optional<testing::Expected> expected =
          testing::oracle_answer(engines->form, text);
      ASSERT_TRUE(expected.has_value());
      EXPECT_EQ(testing::disagreement(*engines, text, *expected), "");
      EXPECT_EQ(set.check(text).kind == CheckResult::Kind::Match,
                expected->matches);
      Span span{0, 0};
      if (set.find(text, span).kind == CheckResult::Kind::Match) {
        ASSERT_TRUE(expected->first.has_value());
        EXPECT_EQ(span.begin, expected->first->begin);
        EXPECT_EQ(span.end, expected->first->end);
      }
    }
  }
}

// A long counted repetition at an edge no longer needs an engine that
// tracks every count: the keyword joins an RE2 group instead of being
// searched alone by the engines that run what RE2 cannot.
TEST(SearchForm, CountedEdgesJoinTheCombinedSearch) {
  const KeywordMatcher matcher(std::vector<std::string>{"[a-z]{1,1000}Z"});
  KeywordMatcher::Work work;
  EXPECT_TRUE(matcher.matches(std::string(3000, 'a') + "Z", work));
  EXPECT_FALSE(matcher.matches(std::string(3000, 'a') + " Z", work));
  EXPECT_EQ(work.patterns, 0u);
}

}  // namespace
}  // namespace vurn::regex
