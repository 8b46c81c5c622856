// KeywordSet: list-order outcomes with broken patterns, find()'s keyword and
// span, the one-pass search agreeing with pattern-by-pattern search, and
// concurrent checks.
#include "regex/sets/keyword_set.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "regex/engines/compiled_form.h"
#include "regex/engines/pattern.h"
#include "tests/support/sanitized_build.h"
#include "tests/support/word_lists.h"

namespace vurn::regex {
namespace {

using Kind = CheckResult::Kind;

TEST(KeywordSet, ListOrderOutcomes) {
  struct Case {
    const char* name;
    std::string preprocess;
    std::vector<std::string> keywords;
    std::string input;
    Kind kind;
  };
  const Case cases[] = {
      {"empty list", "", {}, "anything", Kind::NoMatch},
      {"empty-matching keyword", "", {"x*"}, "", Kind::Match},
      {"plain match", "", {"dog", "cat"}, "a cat", Kind::Match},
      {"no match", "", {"dog", "cat"}, "a cow", Kind::NoMatch},
      {"broken behind a match", "", {"cat", "("}, "a cat", Kind::Match},
      {"broken reached",
       "",
       {"dog", "(", "cat"},
       "a cat",
       Kind::InvalidPattern},
      {"broken first", "", {"(", "cat"}, "a cat", Kind::InvalidPattern},
      {"broken preprocess", "(", {"cat"}, "a cat", Kind::InvalidPattern},
      {"preprocess removes", "c.t", {"cat"}, "a cat", Kind::NoMatch},
      {"preprocess joins", "-", {"cat"}, "c-a-t", Kind::Match},
      {"preprocess removes all", ".*", {"^$"}, "abc", Kind::Match},
      {"literal preprocess absent",
       "(?i)x",
       {"\\bcat\\b"},
       "a cat",
       Kind::Match},
      {"literal preprocess joins",
       "[\\x{200B}\\x{200C}]",
       {"\\bcat\\b"},
       "a c\u200Ba\u200Ct",
       Kind::Match},
      {"literal preprocess removes",
       "(?i)cat",
       {"cat"},
       "a CAT",
       Kind::NoMatch},
      {"unicode boundary",
       "",
       {"(?i)\\bkot\\b"},
       "\xD0\xBC\xD0\xB8 KOT!",
       Kind::Match},
      {"unicode boundary inside a word",
       "",
       {"\\bcat\\b"},
       "\xC3\xA9"
       "cat",
       Kind::NoMatch},
      {"inner boundary on non-ASCII text",
       "",
       {"a\\b \\bb"},
       "\xC3\xA9"
       "a b",
       Kind::Match},
      {"large count", "", {"x{1001}"}, std::string(1001, 'x'), Kind::Match},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeywordSet set(c.preprocess, c.keywords);
    const CheckResult result = set.check(c.input);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == Kind::InvalidPattern) {
      EXPECT_NE(result.error.find("unclosed group"), std::string::npos)
          << result.error;
    }
    // The outcome is kept: a second check answers the same.
    EXPECT_EQ(set.check(c.input).kind, c.kind);
  }
}

// Under (?-u), \W \S \D read single bytes: keywords answer with those, and a
// preprocess match that would cut a character in two makes the check fail
// like a pattern that does not compile, instead of handing on broken text.
TEST(KeywordSet, ByteClasses) {
  struct Case {
    const char* preprocess;
    const char* keyword;
    const char* input;
    Kind kind;
  };
  const Case cases[] = {
      {"", "(?-u)\\W\\W", "\xC3\xA9", Kind::Match},
      {"", "(?-u)^\\W$", "\xC3\xA9", Kind::NoMatch},
      {"(?-u)\\W\\W", "^ab$",
       "a\xC3\xA9"
       "b",
       Kind::Match},
      {"(?-u)\\W", "b", "a-b", Kind::Match},
      // No match, so no removal, begins or ends inside a character.
      {"(?-u)\\W", "b",
       "a\xC3\xA9"
       "b",
       Kind::Match},
      {"(?-u)\\S\\S\\S", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9", Kind::Match},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preprocess) + " / " + c.keyword + " / " +
                 c.input);
    const KeywordSet set(c.preprocess, {c.keyword});
    const CheckResult result = set.check(c.input);
    EXPECT_EQ(result.kind, c.kind);
    if (c.kind == Kind::InvalidPattern) {
      EXPECT_NE(result.error.find("not UTF-8"), std::string::npos)
          << result.error;
    }
  }
}

TEST(KeywordSet, FindNamesTheFirstKeywordInListOrderAndItsSpan) {
  struct Case {
    const char* name;
    std::string preprocess;
    std::vector<std::string> keywords;
    std::string input;
    Kind kind;
    std::optional<std::size_t> keyword;  // Match, or the broken keyword
    std::size_t start = 0;
    std::size_t end = 0;
  };
  const Case cases[] = {
      {"no match", "", {"dog", "cat"}, "a cow", Kind::NoMatch, {}},
      {"plain", "", {"dog", "cat"}, "a cat", Kind::Match, 1, 2, 5},
      {"list order wins over position",
       "",
       {"cat", "dog"},
       "dog cat",
       Kind::Match,
       0,
       4,
       7},
      {"several match: the first listed",
       "",
       {"zebra", "(?i)b.d", "bad"},
       "so BAD",
       Kind::Match,
       1,
       3,
       6},
      {"leftmost-first match of that keyword",
       "",
       {"a|ab", "b"},
       "xab ab",
       Kind::Match,
       0,
       1,
       2},
      {"Cyrillic, case folded, word boundaries",
       "",
       {"(?i)\\b\xD0\xBA\xD0\xBE\xD1\x82\\b"},
       "\xD0\xBC\xD0\xBE\xD0\xB9 \xD0\x9A\xD0\x9E\xD0\xA2!",
       Kind::Match,
       0,
       7,
       13},
      {"German, case folded",
       "",
       {"(?i)\xC3\xA4rger"},
       "so \xC3\x84RGER",
       Kind::Match,
       0,
       3,
       9},
      {"Chinese",
       "",
       {"\xE4\xB8\xAD\xE6\x96\x87"},
       "\xE5\xAD\xA6\xE4\xB8\xAD\xE6\x96\x87\xE5\x90\xA7",
       Kind::Match,
       0,
       3,
       9},
      {"span over removed characters",
       "[\\x{200B}\\s-]",
       {"(?i)freemoney"},
       "get F-R-E-E mo\xE2\x80\x8Bney now",
       Kind::Match,
       0,
       4,
       20},
      {"removed characters around the match stay outside",
       "[\\s.]",
       {"cat"},
       "a . cat . b",
       Kind::Match,
       0,
       4,
       7},
      {"empty match after a removed start",
       "x",
       {"^"},
       "xxab",
       Kind::Match,
       0,
       2,
       2},
      {"everything removed", ".*", {"^$"}, "abc", Kind::Match, 0, 3, 3},
      {"boundary rewritten for the one pass, span of the keyword itself",
       "",
       {"(?i)\\bkot\\b"},
       "\xD0\xBC\xD0\xB8 KOT!",
       Kind::Match,
       0,
       5,
       8},
      {"searched alone (inner boundary on non-ASCII) before a one-pass "
       "keyword",
       "",
       {"zzz", "a\\b \\bb", "b"},
       "\xC3\xA9"
       "a b",
       Kind::Match,
       1,
       2,
       5},
      {"one-pass keyword before one searched alone",
       "",
       {"b", "a\\b \\bb"},
       "\xC3\xA9"
       "a b",
       Kind::Match,
       0,
       4,
       5},
      {"word edge consumed before the keyword",
       "",
       {"\\Bing\\b", "\\b-x\\b"},
       "sing! a-x",
       Kind::Match,
       0,
       1,
       4},
      {"word edge before a non-word start",
       "",
       {"\\b-x\\b"},
       "a-x!",
       Kind::Match,
       0,
       1,
       3},
      {"edges at both ends of the text",
       "",
       {"(?i)\\bcat\\b"},
       "Cat",
       Kind::Match,
       0,
       0,
       3},
      {"a long text: the one pass halved",
       "",
       {"a+b", "zebra", "bird", "dog", "cat", "x{3}y"},
       std::string(600, '-') + " cat dog",
       Kind::Match,
       3,
       605,
       608},
      {"a non-ASCII word character beside the first candidate spot",
       "",
       {"(?i)\\bcat\\b"},
       "\xC3\xA9"
       "cat cat\xC3\xA9 CAT",
       Kind::Match,
       0,
       12,
       15},
      {"a four-byte character after one byte",
       "",
       {"\xF0\x9F\x98\x80"},
       "a\xF0\x9F\x98\x80",
       Kind::Match,
       0,
       1,
       5},
      {"the match starts characters before the earliest-ending literal",
       "",
       {"abcd|c"},
       "xxabcd",
       Kind::Match,
       0,
       2,
       6},
      {"large count",
       "",
       {"y", "x{1001}"},
       "a" + std::string(1001, 'x'),
       Kind::Match,
       1,
       1,
       1002},
      {"broken behind a match",
       "",
       {"cat", "("},
       "a cat",
       Kind::Match,
       0,
       2,
       5},
      {"broken before the first match",
       "",
       {"dog", "(", "cat"},
       "a cat",
       Kind::InvalidPattern,
       1},
      {"broken preprocess", "(", {"cat"}, "a cat", Kind::InvalidPattern, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeywordSet set(c.preprocess, c.keywords);
    for (int round = 0; round < 2; ++round) {  // kept state answers the same
      Span span{99, 99};
      const CheckResult result = set.find(c.input, span);
      EXPECT_EQ(result.kind, c.kind);
      EXPECT_EQ(result.keyword, c.keyword);
      EXPECT_EQ(set.check(c.input).kind, c.kind);
      if (c.kind == Kind::Match) {
        EXPECT_EQ(span.begin, c.start);
        EXPECT_EQ(span.end, c.end);
      }
    }
  }
}

TEST(KeywordSet, PrepareReportsTheFirstPatternThatDoesNotCompile) {
  EXPECT_EQ(KeywordSet("x", {"a", "b"}).prepare(), std::nullopt);
  const std::optional<CheckResult> keyword =
      KeywordSet("x", {"a", "b(", "[c"}).prepare();
  ASSERT_TRUE(keyword.has_value());
  EXPECT_EQ(keyword->kind, Kind::InvalidPattern);
  EXPECT_EQ(keyword->keyword, std::optional<std::size_t>(1));
  const std::optional<CheckResult> preprocess =
      KeywordSet("(", {"a"}).prepare();
  ASSERT_TRUE(preprocess.has_value());
  EXPECT_EQ(preprocess->keyword, std::nullopt);
  // A prepared set answers as before, the broken keyword included.
  const KeywordSet set("", {"a", "("});
  ASSERT_TRUE(set.prepare().has_value());
  EXPECT_EQ(set.check("a").kind, Kind::Match);
  EXPECT_EQ(set.check("b").kind, Kind::InvalidPattern);
}

TEST(KeywordSet, ReadyOnceACheckOrPrepareBuiltWhatChecksUse) {
  // Readiness must not come from layout(), which plans the search without
  // compiling the preprocess pattern that check() needs too.
  struct Case {
    const char* preprocess;
    std::vector<std::string> keywords;
  };
  const Case cases[] = {
      {"[-.]+", {"a", "b"}}, {"", {"a"}}, {"(", {"a"}}, {"x", {"a", "("}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preprocess);
    const KeywordSet checked(c.preprocess, c.keywords);
    const KeywordSet prepared(c.preprocess, c.keywords);
    const KeywordSet planned(c.preprocess, c.keywords);
    EXPECT_FALSE(checked.ready());
    (void)checked.check("b-a");
    (void)prepared.prepare();
    (void)planned.layout();
    EXPECT_TRUE(checked.ready());
    EXPECT_TRUE(prepared.ready());
    EXPECT_EQ(planned.ready(), std::string_view(c.preprocess).empty());
  }
}

// find() on a set without preprocess removal answers as the patterns one by
// one would: the first that matches, and its own leftmost-first match.
void expect_find_agrees(const KeywordSet& set,
                        const std::vector<std::unique_ptr<Pattern>>& patterns,
                        std::string_view input) {
  Span span{0, 0};
  const CheckResult found = set.find(input, span);
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    const std::optional<Span> own = patterns[i]->find(input);
    if (!own) continue;
    ASSERT_EQ(found.kind, Kind::Match);
    EXPECT_EQ(found.keyword, std::optional<std::size_t>(i));
    EXPECT_EQ(span.begin, own->begin);
    EXPECT_EQ(span.end, own->end);
    return;
  }
  EXPECT_EQ(found.kind, Kind::NoMatch);
}

// Word lists with boundaries on both sides, as the service sends them; the
// one-pass search must answer as the patterns one by one would.
TEST(KeywordSet, OnePassAgreesWithPatternByPattern) {
  const std::vector<std::string> keywords = {
      "(?i)\\bcat\\b",
      "(?i)\\b\xD0\xBA\xD0\xBE\xD1\x82\\b",
      "(?i)\\bc\\+\\+\\b",
      "(?i)\\b\xE4\xB8\xAD\xE6\x96\x87\\b",
      "(?i)\\b-x\\b",
      "\\Bing\\b",
      "(?i)\\bstra\xC3\x9F"
      "e\\b",
      "\\b(?:dog|bird)s?\\b"};
  const char* const inputs[] = {"",
                                "cat",
                                "CAT!",
                                "concat",
                                "\xC3\xA9"
                                "cat",
                                "cat\xCC\x81",
                                "\xD0\x9A\xD0\x9E\xD0\xA2",
                                "\xD0\xBA\xD0\xBE\xD1\x82\xD1\x8B",
                                "c++",
                                "c++x",
                                "xc++",
                                "\xE4\xB8\xAD\xE6\x96\x87",
                                "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
                                " -x",
                                "a-x",
                                "-x",
                                "sing",
                                "ing",
                                "\xC3\xA9ing",
                                "STRASSE",
                                "Stra\xC3\x9F"
                                "e",
                                "dogs.",
                                "birdy",
                                "\xC2\xA0"
                                "bird\xC2\xA0"};
  const KeywordSet set("", keywords);
  std::vector<std::unique_ptr<Pattern>> patterns;
  for (const std::string& k : keywords) {
    patterns.push_back(std::get<std::unique_ptr<Pattern>>(Pattern::compile(k)));
  }
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    bool expected = false;
    for (const auto& p : patterns) expected = expected || p->search(input);
    EXPECT_EQ(set.check(input).kind, expected ? Kind::Match : Kind::NoMatch);
    expect_find_agrees(set, patterns, input);
  }
}

// Real word lists and messages: the combined pass must answer as the
// patterns one by one would, message by message.
TEST(KeywordSet, WordListsAgreeWithPatternByPattern) {
  const std::vector<std::string> keywords = test_support::word_patterns();
  ASSERT_EQ(keywords.size(), 2666u);
  std::vector<std::unique_ptr<Pattern>> patterns;
  for (const std::string& k : keywords) {
    patterns.push_back(std::get<std::unique_ptr<Pattern>>(Pattern::compile(k)));
  }
  const KeywordSet set("", keywords);
  int matched = 0;
  std::string sampled;
  for (const char* lang : {"en", "de", "ru"}) {
    const std::vector<std::string> lines = test_support::messages(lang);
    for (std::size_t line_number = 0; line_number < lines.size();
         ++line_number) {
      const std::string& line = lines[line_number];
      if (line_number % 250 != 0) continue;  // 12 messages a language
      SCOPED_TRACE(line);
      bool expected = false;
      for (const auto& p : patterns) {
        if (p->search(line)) {
          expected = true;
          break;
        }
      }
      matched += expected;
      EXPECT_EQ(set.check(line).kind, expected ? Kind::Match : Kind::NoMatch);
      expect_find_agrees(set, patterns, line);
      sampled += line + "\n";
    }
  }
  EXPECT_GT(matched, 0);
  // Long enough to be searched by halving the one pass.
  ASSERT_GT(sampled.size(), 2000u);
  expect_find_agrees(set, patterns, sampled);
  expect_find_agrees(set, patterns, sampled.substr(sampled.size() / 2));
}

TEST(KeywordSet, ConcurrentChecks) {
  const KeywordSet set("[,.!]", {"(?i)\\bsecret\\b", "\\bx\\b.*\\by\\b", "("});
  const std::string inputs[] = {"a SECRET.", "x, y", "\xC3\xA9x y", "nothing"};
  const Kind expected[] = {Kind::Match, Kind::Match, Kind::InvalidPattern,
                           Kind::InvalidPattern};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        const std::size_t i =
            static_cast<std::size_t>(t + k) % std::size(inputs);
        if (set.check(inputs[i]).kind != expected[i]) ++wrong;
        Span span{0, 0};
        if (set.find(inputs[i], span).kind != expected[i]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Compiling is bounded per pattern and per set; a pattern's refusal reads
// like the size limit, the set's names its budget. Each case must answer
// quickly and in little memory (the hostile benchmark measures how little).
TEST(KeywordSet, CompileBoundsRefuseHostileShapes) {
  const std::string size_limit =
      "compiled regex exceeds size limit of 10485760 bytes";
  {
    // A source above the limit is refused before it is parsed.
    KeywordSet set("", {"fine", std::string(MAX_SOURCE_BYTES + 1, 'a')});
    EXPECT_EQ(set.check("fine").kind, Kind::Match);
    const CheckResult refused = set.check("other");
    EXPECT_EQ(refused.kind, Kind::InvalidPattern);
    EXPECT_EQ(refused.error, size_limit);
    // A source of exactly the limit is parsed (here, spaces under x).
    std::string at_limit = "(?x)a";
    at_limit.resize(MAX_SOURCE_BYTES, ' ');
    EXPECT_EQ(KeywordSet("", {at_limit}).check("a").kind, Kind::Match);
  }
  {
    // Each of these compiles within the limit on its own, but a short
    // document cannot buy that many: the set's budget ends the list there.
    std::vector<std::string> keywords(200, "a{262000}");
    keywords[0] = "b";
    KeywordSet set("", keywords);
    EXPECT_EQ(set.check("b").kind, Kind::Match);
    const CheckResult refused = set.check("c");
    EXPECT_EQ(refused.kind, Kind::InvalidPattern);
    // The set's budget, not the pattern's own limit, and where it ran out.
    EXPECT_EQ(refused.error,
              "the keyword set's compile budget is spent: this pattern and "
              "the patterns after it are not compiled");
    ASSERT_TRUE(refused.keyword.has_value());
    EXPECT_GT(*refused.keyword, 1u);
    EXPECT_LT(*refused.keyword, 200u);
  }
  {
    // Large classes repeated, a pattern that can never match (\b between
    // two word characters): compiled for the PikeVM alone, quickly.
    KeywordSet set("", std::vector<std::string>(100, "\\w{300}\\b\\wq1"));
    EXPECT_EQ(set.check(std::string(400, 'x') + " xq1").kind, Kind::NoMatch);
  }
}

// A large set of plain keywords is searched by several combined patterns;
// every keyword is still found, the last one included.
TEST(KeywordSet, LargeSetsSplitTheCombinedSearch) {
  std::vector<std::string> keywords;
  for (int i = 0; i < 60'000; ++i)
    keywords.push_back("kw" + std::to_string(i) + "z");
  KeywordSet set("", keywords);
  for (const char* text : {"a kw0z b", "kw31337z", "x kw59999z"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(set.check(text).kind, Kind::Match);
  }
  EXPECT_EQ(set.check("kw60000z kw1 z").kind, Kind::NoMatch);
}

}  // namespace
}  // namespace vurn::regex

namespace vurn::regex {
namespace {

std::int64_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// A stored set costs little besides its keywords: no preprocess engine
// when there is no preprocess pattern, no table for characters its
// literals do not hold. Measured with the allocator's own count, so not
// under a sanitizer, which replaces the allocator.
TEST(KeywordSet, ASmallSetKeepsAFewKilobytes) {
  if (test_support::sanitized_build()) GTEST_SKIP() << "allocator replaced";
  struct Case {
    const char* name;
    const char* word;  // a number is appended
    std::int64_t most_bytes;
  };
  const Case cases[] = {
      {"ASCII", "word", 3 * 1024},
      {"Cyrillic", "\xD1\x81\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE", 6 * 1024},
  };
  constexpr int SETS = 300;
  KeywordSet("", {"\\bwarm\\b"}).check("tables built once are not counted");
  for (const Case& c : cases) {
    std::vector<std::unique_ptr<KeywordSet>> kept;
    kept.reserve(SETS);
    const std::int64_t before = heap_in_use();
    for (int k = 0; k < SETS; ++k) {
      kept.push_back(std::make_unique<KeywordSet>(
          "", std::vector<std::string>{"\\b" + std::string(c.word) +
                                       std::to_string(k) + "\\b"}));
      EXPECT_EQ(kept.back()->check("a first message").kind,
                CheckResult::Kind::NoMatch);
    }
    const std::int64_t per_set = (heap_in_use() - before) / SETS;
    EXPECT_LE(per_set, c.most_bytes) << c.name;
  }
}

}  // namespace
}  // namespace vurn::regex
