#include "regex/engines/required_needle.h"

#include <gtest/gtest.h>

#include <string>

#include "regex/engines/compiled_form.h"
#include "regex/engines/pattern.h"
#include "regex/sets/keyword_set.h"

namespace vurn::regex {
namespace {

std::optional<std::string> needle_of(const char* source) {
  const Node node = std::get<Node>(parse_form(source));
  const std::optional<RequiredNeedle> needle = RequiredNeedle::of(node);
  if (!needle) return std::nullopt;
  return needle->bytes();
}

// Which exact bytes every match holds: runs of single code points, across
// assertions and nested groups, the longest one; case-insensitive letters,
// classes, alternations and optional copies end a run.
TEST(RequiredNeedle, TheLongestRunOfExactCodePoints) {
  struct Case {
    const char* pattern;
    std::optional<std::string> needle;
  };
  const Case cases[] = {
      {"\xD0\xBA\xD0\xBE\xD1\x82\\b \\b\xD0\xB4\xD0\xBE\xD0\xBCx",
       "\xD0\xBA\xD0\xBE\xD1\x82 \xD0\xB4\xD0\xBE\xD0\xBCx"},
      {"ab{1,3}cdef", "cdef"},
      {"ab{2}c", "abbc"},
      {"x(?:yz)w\\d", "xyzw"},
      {"[a-z]{1,1000}Z", std::nullopt},
      {"(?i)hello", std::nullopt},
      {"hello|world", std::nullopt},
      {"ab?cd", "cd"},
      {"a", std::nullopt},
      {"\\bword\\b", "word"},
      {"(?:ab)+cd", "cd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(needle_of(c.pattern), c.needle) << c.pattern;
  }
}

// Absent bytes answer no; present ones, or a rare byte so common that
// checking each place would cost more than the engine, answer maybe.
TEST(RequiredNeedle, MayHoldReadsTheTextOnce) {
  const Node node = std::get<Node>(parse_form("qu!x"));
  const RequiredNeedle needle = *RequiredNeedle::of(node);
  EXPECT_FALSE(needle.may_hold(""));
  EXPECT_FALSE(needle.may_hold("qu!"));
  EXPECT_TRUE(needle.may_hold("qu!x"));
  EXPECT_TRUE(needle.may_hold(std::string(100000, 'a') + "qu!x"));
  EXPECT_FALSE(needle.may_hold(std::string(100000, 'a') + "qu!y"));
  // Many near misses on the rare byte: checking stops, the engine decides.
  std::string near_misses;
  for (int k = 0; k < 10000; ++k) near_misses += "qu!y";
  EXPECT_TRUE(needle.may_hold(near_misses));
  EXPECT_FALSE(needle.may_hold("qu!y qu!y qu!y"));
}

// Through the pattern and a small set: answers unchanged, whether the
// needle is there or not.
TEST(RequiredNeedle, PatternsAnswerAsBefore) {
  const auto pattern = std::get<std::unique_ptr<Pattern>>(Pattern::compile(
      "\xD0\xBA\xD0\xBE\xD1\x82\\b \\b\xD0\xB4\xD0\xBE\xD0\xBCx"));
  const std::string hit =
      "\xD1\x8F \xD0\xBA\xD0\xBE\xD1\x82 \xD0\xB4\xD0\xBE\xD0\xBCx!";
  const std::string miss =
      "\xD1\x8F \xD0\xBA\xD0\xBE\xD1\x82 \xD0\xB4\xD0\xBE\xD0\xBC!";
  EXPECT_TRUE(pattern->search(hit));
  EXPECT_FALSE(pattern->search(miss));
  ASSERT_TRUE(pattern->find(hit).has_value());
  EXPECT_EQ(pattern->find(hit)->begin, 3u);
  EXPECT_FALSE(pattern->find(miss).has_value());
  EXPECT_EQ(pattern->remove_all(hit), "\xD1\x8F !");
  EXPECT_EQ(pattern->remove_all(miss), miss);
}

TEST(RequiredNeedle, SmallSetsAnswerAsBefore) {
  const KeywordSet set("", {"\xD0\xB4\xD0\xBE\xD0\xBCx\\b", "zz\\d+q"});
  const auto kind = [&](const std::string& text) {
    return set.check(text).kind;
  };
  EXPECT_EQ(kind("\xD0\xB4\xD0\xBE\xD0\xBCx"), CheckResult::Kind::Match);
  EXPECT_EQ(kind("a zz12q"), CheckResult::Kind::Match);
  EXPECT_EQ(kind("\xD0\xB4\xD0\xBE\xD0\xBCxy zz12"),
            CheckResult::Kind::NoMatch);
  EXPECT_EQ(kind(std::string(5000, 'z')), CheckResult::Kind::NoMatch);
}

}  // namespace
}  // namespace vurn::regex
