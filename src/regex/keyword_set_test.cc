// KeywordSet: list-order outcomes with broken patterns, the one-pass search
// agreeing with pattern-by-pattern search, and concurrent checks.
#include "regex/keyword_set.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "regex/pattern.h"
#include "tests/support/word_lists.h"

namespace vurn::regex {
namespace {

using Kind = CheckResult::Kind;

// Each case builds its own set, so first-use compilation runs afresh for every case.
TEST(KeywordSet, ListOrderOutcomes) {
  struct Case {
    const char* name;
    std::string preprocess;
    std::vector<std::string> keywords;
    std::string input;
    Kind kind;
  };
  // In "broken behind a match" `cat` matches before `(` is reached; in "broken reached" `dog`
  // misses, so `(` is reached first. "preprocess joins" removes `-` to leave `cat`, and
  // "preprocess removes all" leaves an empty text that `^$` matches.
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
    // Every broken pattern in the table is `(`, so the message is expected to name an unclosed
    // group.
    if (c.kind == Kind::InvalidPattern) {
      EXPECT_NE(result.error.find("unclosed group"), std::string::npos)
          << result.error;
    }
    // The outcome is kept: a second check answers the same.
    EXPECT_EQ(set.check(c.input).kind, c.kind);
  }
}

// Word lists with boundaries on both sides, as the service sends them; the
// one-pass search must answer as the patterns one by one would.
TEST(KeywordSet, OnePassAgreesWithPatternByPattern) {
  // Boundaries around Latin, Cyrillic, CJK and punctuation-edged words, case folding of ß, and a
  // `\B` start.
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
  // Inputs probe boundary edges: é before `cat`, a combining accent after it, a CJK character
  // after the CJK word, and no-break spaces around `bird`.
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
  // An empty preprocess pattern makes the plan skip removal, so the set searches the input exactly
  // as the patterns below do.
  const KeywordSet set("", keywords);
  std::vector<std::unique_ptr<Pattern>> patterns;
  for (const std::string& k : keywords) {
    patterns.push_back(std::get<std::unique_ptr<Pattern>>(Pattern::compile(k)));
  }
  for (const char* input : inputs) {
    SCOPED_TRACE(input);
    bool expected = false;
    // The expected answer is any one pattern matching by its own search.
    for (const auto& p : patterns) expected = expected || p->search(input);
    EXPECT_EQ(set.check(input).kind, expected ? Kind::Match : Kind::NoMatch);
  }
}

// Real word lists and messages: the combined pass must answer as the
// patterns one by one would, message by message.
TEST(KeywordSet, WordListsAgreeWithPatternByPattern) {
  const std::vector<std::string> keywords = test_support::word_patterns();
  // Guards the fixture: a changed word list fails here rather than silently testing something
  // else.
  ASSERT_EQ(keywords.size(), 2666u);
  std::vector<std::unique_ptr<Pattern>> patterns;
  for (const std::string& k : keywords) {
    patterns.push_back(std::get<std::unique_ptr<Pattern>>(Pattern::compile(k)));
  }
  const KeywordSet set("", keywords);
  int matched = 0;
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
      // Counting hits makes the test fail if no sampled message matched, where agreement on
      // NoMatch alone would prove little.
      matched += expected;
      EXPECT_EQ(set.check(line).kind, expected ? Kind::Match : Kind::NoMatch);
    }
  }
  EXPECT_GT(matched, 0);
}

TEST(KeywordSet, ConcurrentChecks) {
  // Punctuation is removed before the search, and `(` comes third, so it is reached only when both
  // keywords miss.
  const KeywordSet set("[,.!]", {"(?i)\\bsecret\\b", "\\bx\\b.*\\by\\b", "("});
  const std::string inputs[] = {"a SECRET.", "x, y", "\xC3\xA9x y", "nothing"};
  // `x, y` becomes `x y` and matches the second keyword; in `éx y` the é is a word character, so
  // there is no boundary before x and the check reaches `(`; "nothing" reaches it too.
  const Kind expected[] = {Kind::Match, Kind::Match, Kind::InvalidPattern,
                           Kind::InvalidPattern};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        // Offsetting by `t` sends the threads to different inputs at the same moment, so compiled
        // and planned state is built under contention.
        const std::size_t i =
            static_cast<std::size_t>(t + k) % std::size(inputs);
        // Mismatches go into an atomic counter that is read only after every thread has been
        // joined.
        if (set.check(inputs[i]).kind != expected[i]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vurn::regex
