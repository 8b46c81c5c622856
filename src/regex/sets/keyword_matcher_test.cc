// KeywordMatcher against searching the keywords one by one in list order:
// generated sets (plain and case-insensitive words, inner boundaries, small
// classes, counted repetitions, patterns with no literal, broken patterns at
// chosen places) on generated messages in several scripts, and the cases
// where case folding and word boundaries are easy to get wrong.
#include "regex/sets/keyword_matcher.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "regex/engines/pattern.h"
#include "text/utf8.h"

namespace vurn::regex {
namespace {

// The keywords compiled one by one in list order, up to the first that does
// not compile: what the matcher must agree with.
struct OneByOne {
  explicit OneByOne(const std::vector<std::string>& keywords) {
    for (const std::string& k : keywords) {
      auto outcome = Pattern::compile(k);
      auto* pattern = std::get_if<std::unique_ptr<Pattern>>(&outcome);
      if (pattern == nullptr) {
        broken = true;
        return;
      }
      patterns.push_back(std::move(*pattern));
    }
  }

  std::optional<std::size_t> first(const std::string& text) const {
    for (std::size_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i]->search(text)) return i;
    }
    return std::nullopt;
  }

  std::vector<std::unique_ptr<Pattern>> patterns;
  bool broken = false;
};

void expect_same(const std::vector<std::string>& keywords,
                 const std::vector<std::string>& texts) {
  const KeywordMatcher matcher(keywords);
  const OneByOne expected(keywords);
  std::string set;
  for (const std::string& k : keywords) set += "  " + k + "\n";
  SCOPED_TRACE("set:\n" + set);
  EXPECT_EQ(matcher.compiled(), expected.patterns.size());
  EXPECT_EQ(matcher.broken().has_value(), expected.broken);
  for (const std::string& text : texts) {
    SCOPED_TRACE("text [" + text + "]");
    const std::optional<std::size_t> first = expected.first(text);
    const std::optional<KeywordMatcher::Found> found =
        matcher.first_match(text);
    ASSERT_EQ(found.has_value(), first.has_value());
    EXPECT_EQ(matcher.matches(text), first.has_value());
    if (!found) continue;
    EXPECT_EQ(found->keyword, *first);
    // The match searched near where the matcher found the keyword is the
    // keyword's leftmost-first match in the whole text.
    const Pattern& own = *expected.patterns[*first];
    const std::optional<Span> near =
        KeywordMatcher::leftmost(own, text, *found);
    const std::optional<Span> whole = own.find(text);
    ASSERT_TRUE(near.has_value() && whole.has_value());
    EXPECT_EQ(near->begin, whole->begin);
    EXPECT_EQ(near->end, whole->end);
  }
}

TEST(KeywordMatcher, FoldingAndBoundaries) {
  struct Case {
    std::vector<std::string> keywords;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      // The Kelvin sign and the long s fold to ASCII letters.
      {{"(?i)\\bkiss\\b"}, {"KIẞ", "\u212Aiſſ", "a kiss!", "kisses"}},
      // A case-sensitive keyword: the folded literal only proposes it.
      {{"\\bbad\\b"}, {"BAD", "bad", "Bad", "so bad."}},
      // Sigma's three forms; a Cyrillic letter with a three-byte member.
      {{"(?i)σοφός", "(?i)\\bвот\\b"}, {"ΣΟΦΌΣ", "σοφόσ", "\u1C80от", "Вот"}},
      // Word boundaries need Unicode word characters around the literal.
      {{"(?i)\\bkot\\b"}, {"мkot", "kot\u0301", "éKOT", "1kot", "_kot", "kot"}},
      {{"a\\b \\bb", "\\bfree\\b \\bmoney\\b"},
       {"a b", "éa b", "a bé", "free money", "freefree money"}},
      // ASCII boundaries, anchors and lines.
      {{"(?-u:\\b)kot(?-u:\\b)", "^start", "end$", "(?m)^mid$"},
       {"ékoté", "akot", "x start", "start", "the end", "a\nmid\nb"}},
      // Classes, counted repetitions, repetitions at the edges.
      {{"(?i)\\bs[e3]x{1,3}y?\\b", "fu+ck+", "a{2,}b", "\\d{3,}"},
       {"S3XXY", "sexxxxy", "fuuuckkk", "aaab", "ab", "12", "1234"}},
      // Patterns with no literal, in front of and behind literal ones.
      {{"\\w+@\\w+\\.com", "(?i)cat", "\\pL{3}\\d"},
       {"me@x.com", "CAT", "abc1", "ab1"}},
      // A broken pattern behind a match, and one reached first.
      {{"cat", "(", "dog"}, {"cat", "dog", "cow"}},
      {{"(", "cat"}, {"cat"}},
      // Empty matches and keywords that only match at an edge.
      {{"x*", "cat"}, {"", "cat"}},
      {{"\\b"}, {"", " ", "a"}},
      // A literal longer than the search remembers character starts for.
      {{"(?i)\\b" + std::string(70, 'a') + "\\b"},
       {"Ж " + std::string(70, 'A') + " ", std::string(71, 'a')}},
      // Spans searched near where the keyword was found: cutting the text
      // there would fake a word boundary or a start of text.
      {{"\\ba|b", "^a|b"}, {"cab", "ab", "xxcab", "a b"}},
      {{"(?i)\\bbc\\b|abcd"}, {"abcd", "z abcd bc"}},
      // The leftmost-first match starts two characters or more before the
      // earliest-ending occurrence of a literal.
      {{"abcd|c", "x(?:abcde|cd)"}, {"abcd", "xxabcd", "xabcde", "xxcd"}},
      // One literal form, but matches longer than it.
      {{"(?i)kot{1,3}", "ab?"}, {"KOTTT", "a abb", "abbb kot"}},
      // Four-byte characters around literals: a candidate's start is found
      // by walking back over them, for \b, class checks and find's span.
      {{"\\bx\U0001F600", "\U0001F600x\\b", "q[\U0001F600\U0001F601]\\b"},
       {"a x\U0001F600", "ax\U0001F600", "\U0001F600x", "\U0001F600xy",
        "q\U0001F601", "q\U0001F601a"}},
      {{"\U0001F600"}, {"a\U0001F600", "\U0001F600"}},
      // Chinese and mixed scripts.
      {{"操你妈|傻[逼屄B]", "(?i)\\bсука\\b|\\bбля(?:дь|ть)?\\b"},
       {"傻B", "傻b", "你好", "СУКА!", "блять", "бляха"}},
  };
  for (const Case& c : cases) expect_same(c.keywords, c.texts);
}

// Sets with more distinct characters than one-byte symbols cover: the rest
// take two- and three-byte symbols, which must still match only whole
// characters.
TEST(KeywordMatcher, SetsOfManyDistinctCharacters) {
  const auto cjk = [](std::size_t k) {
    std::string out;
    text::append_utf8(out, static_cast<char32_t>(0x4E00 + k));
    return out;
  };
  for (const std::size_t chars : {300, 14000}) {
    std::vector<std::string> keywords;
    for (std::size_t k = 0; k + 1 < chars; k += 2) {
      const std::string pair = cjk(k) + cjk(k + 1);
      keywords.push_back(k % 4 == 0 ? pair : std::string("\\b") + pair + "\\b");
    }
    keywords.push_back("(?i)\\bжук\\b");
    const std::size_t last = chars - 2;
    expect_same(keywords, {cjk(last) + cjk(last + 1), cjk(1) + cjk(2),
                           std::string("a") + cjk(0) + cjk(1),
                           cjk(7) + cjk(6) + " " + cjk(6) + cjk(7), "ЖУК",
                           cjk(last + 1) + cjk(last) + cjk(last + 1) + "x"});
  }
}

class Generator {
 public:
  explicit Generator(unsigned seed) : rng(seed) {}

  std::vector<std::string> keywords() {
    std::vector<std::string> out;
    const int n = pick(1, 12);
    for (int k = 0; k < n; ++k) out.push_back(keyword());
    return out;
  }

  std::string text() {
    static const char* const GLUE[] = {
        " ", " ", "\n", "_",      "1",  ".", "-", "é", "\u0301", "\u212A",
        "ſ", "ς", "Σ",  "\u1C80", "中", "ẞ", "ß", "@", "x.com",  ""};
    std::string out;
    const int n = pick(0, 8);
    for (int k = 0; k < n; ++k) {
      out +=
          pick(0, 2) == 0 ? GLUE[pick(0, std::size(GLUE) - 1)] : recase(word());
    }
    return out;
  }

 private:
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }

  std::string word() {
    static const char* const WORDS[] = {
        "cat",   "kiss",   "sex",  "free", "money", "bad", "кот", "вот",
        "σοφός", "straße", "中文", "操你", "ab",    "a",   "zz",  "Kelvin"};
    return WORDS[pick(0, std::size(WORDS) - 1)];
  }

  // Upper-cases ASCII letters at random; other scripts come with their
  // case variants from the glue.
  std::string recase(std::string w) {
    const int mode = pick(0, 2);
    for (char& c : w) {
      if (c >= 'a' && c <= 'z' && (mode == 1 || (mode == 2 && pick(0, 1)))) {
        c = static_cast<char>(c - 'a' + 'A');
      }
    }
    return w;
  }

  std::string keyword() {
    const std::string w = word();
    const std::string i = pick(0, 1) ? "(?i)" : "";
    switch (pick(0, 13)) {
      case 0:
      case 1:
        return i + "\\b" + w + "\\b";
      case 2:
        return i + w;
      case 3:
        return i + "\\b" + w + "\\b \\b" + word() + "\\b";
      case 4:
        return i + w + "[ae3]" + word();
      case 5:
        return i + "\\b(?:" + w + "|" + word() + ")s?\\b";
      case 6:
        return i + w + "{2}" + "x{1,3}";
      case 7:
        return i + "\\b" + w + "+\\b";
      case 8:
        return "\\w+@\\w+";
      case 9:
        return i + "\\b" + w + "\\w*";
      case 10:
        return "(?-u:\\b)" + w + "(?-u:\\b)";
      case 11:
        return pick(0, 1) ? "^" + w : w + "$";
      case 12:
        return "\\d{2,}";
      default:
        return pick(0, 1) ? "(" : "x{2,1}";
    }
  }

  std::mt19937 rng;
};

TEST(KeywordMatcher, AgreesWithOneByOneOnGeneratedSets) {
  Generator gen(20261213);
  for (int round = 0; round < 600; ++round) {
    const std::vector<std::string> keywords = gen.keywords();
    std::vector<std::string> texts;
    for (int t = 0; t < 8; ++t) texts.push_back(gen.text());
    expect_same(keywords, texts);
    if (HasFailure()) return;
  }
}

// A yes/no search reads a long, mostly ASCII text's halves side by side,
// the second from a little before the middle: each word put at every place
// around the middle of such a text (and near its ends) is found there, and
// only there.
TEST(KeywordMatcher, WordsAcrossTheMiddleOfALongText) {
  const std::vector<std::string> keywords = {
      "(?i)\\bfoxtrot\\b", "\xD0\xBA\xD0\xBE\xD1\x82",
      "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97", "quebec"};
  const std::string words[] = {"FOXTROT", "\xD0\xBA\xD0\xBE\xD1\x82",
                               "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97",
                               "quebec"};
  std::string filler = "\xD0\xBA\xD0\xBE \xE4\xB8\xAD ";
  while (filler.size() < 1200) filler += "foxtro quebe ";
  const std::size_t middle = filler.size() / 2;
  std::vector<std::string> texts;
  for (const std::string& word : words) {
    for (std::size_t at = 0; at <= filler.size(); ++at) {
      const bool near_middle = at + 120 >= middle && at <= middle + 120;
      if (!near_middle && at > 12 && at + 12 < filler.size()) continue;
      if (at < filler.size() && (filler[at] & 0xC0) == 0x80) continue;
      texts.push_back(filler.substr(0, at) + " " + word + " " +
                      filler.substr(at));
    }
  }
  texts.push_back(filler);
  expect_same(keywords, texts);
}

// Long texts, read a stretch at a time by the literal index and the DFA
// groups together: a match of each kind of keyword placed across and
// around the places where stretches meet (every 4 KiB), so a reading that
// lost its place between stretches (a literal or a DFA match cut in two, a
// boundary read against the wrong neighbour) answers otherwise than the
// keywords one by one. One keyword's DFA gives up on its texts (2^16
// states), and its group is then searched on RE2.
TEST(KeywordMatcher, LongTextsAreReadInStretches) {
  const std::vector<std::string> keywords = {
      "(?i)\\bfoxtrot\\b",   "\\d{3,}",
      "\\w+@\\w+\\.com",     "(?i)\\bonly\\s*fans\\b",
      "\xD0\xB6\\B\\pL\\b!", "[ab]*a[ab]{15}x"};
  const KeywordMatcher matcher(keywords);
  const KeywordMatcher::Layout layout = matcher.layout();
  EXPECT_EQ(layout.indexed, 1u);
  EXPECT_EQ(layout.grouped, 5u);
  EXPECT_EQ(layout.alone, 0u);
  const std::string hits[] = {
      "FoxTrot", "12345", "me@host.com", "only fans", "\xD0\xB6\xD0\xB6!", ""};
  std::string filler;
  while (filler.size() < 16 * 1024) {
    filler += "ab abc 12 x@y.co \xD0\xB6\xD0\xB6 only foxtrots ";
  }
  std::vector<std::string> texts;
  for (const std::string& hit : hits) {
    for (const std::size_t meet : {4096u, 8192u}) {
      for (std::size_t back = 0; back <= hit.size() + 1; ++back) {
        std::string text = filler.substr(0, meet - back) + " " + hit + " ";
        text += filler.substr(0, 2 * 4096);
        texts.push_back(text);
      }
    }
  }
  // Through a stretch's end: a match that ends, and a \b read, right there.
  texts.push_back(filler.substr(0, 4096 - 7) + "foxtrot" + filler);
  texts.push_back(filler.substr(0, 4096 - 6) + "foxtro" + "t!" + filler);
  texts.push_back(filler.substr(0, 4096 - 3) + "123" + filler);
  // Random a's and b's: the last keyword's DFA gives up; then an x after
  // the 16th letter from an a, or none.
  std::mt19937 random(7);
  std::string ab;
  for (int k = 0; k < 40000; ++k) ab += static_cast<char>('a' + random() % 2);
  const std::string x_too_far = ab + std::string(16, 'b') + "x";
  texts.push_back(ab);
  texts.push_back(x_too_far);
  texts.push_back(ab + "a" + std::string(15, 'b') + "x");
  expect_same(keywords, texts);
  // Once the DFA gave up, its group waits for the factors' pass: without
  // an x it is not searched again; with one, on RE2.
  KeywordMatcher::Work work;
  EXPECT_FALSE(matcher.matches(ab, work));
  EXPECT_EQ(work.groups, 0u);
  EXPECT_FALSE(matcher.matches(x_too_far, work));
  EXPECT_EQ(work.groups, 1u);
}

// A thread keeps the states of only a few DFAs, so a set with more
// keywords outside the index than a few DFA groups hold keeps them on RE2,
// behind the factors' pass: a text without their pieces reads no group.
TEST(KeywordMatcher, ManyKeywordsOutsideTheIndexStayOnRE2) {
  std::vector<std::string> keywords;
  for (int n = 0; n < 1100; ++n) {
    keywords.push_back("\\b[a-z]{2,8}" + std::to_string(n) + "\\B");
  }
  const KeywordMatcher matcher(keywords);
  KeywordMatcher::Work work;
  EXPECT_FALSE(matcher.matches("the quick brown fox jumps", work));
  EXPECT_EQ(work.dfa_groups, 0u);
  EXPECT_EQ(work.groups, 0u);
  expect_same(keywords, {"the quick ab1099x fox", "ab10 x", "ab10"});
}

// Shapes that made every check slow (fewer keywords than in the benchmark,
// as a debug build compiles them one by one to compare), in a matcher: a
// text without a piece
// every match of them needs is answered without searching any of them
// (no RE2 group run, no keyword searched with its own pattern); a text
// with those pieces is searched and answered as one by one.
TEST(KeywordMatcher, CostlyShapesAreSearchedOnlyWhenTheirPiecesAreThere) {
  const auto times = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += unit;
    return out;
  };
  const auto numbered = [](std::size_t n, auto make) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(make(std::to_string(i)));
    return out;
  };
  const std::string words = times("the quick brown fox jumps\n", 20);
  struct Case {
    const char* name;
    std::vector<std::string> keywords;
    std::string without;  // lacks a piece every keyword needs
    std::string with;
  };
  const Case cases[] = {
      {"counted class then Z",
       {"[a-z]{1,1000}Z"},
       times("a", 3000),
       times("a", 300) + "Z"},
      {"counted dot then Z",
       {".{1,1000}Z"},
       times("a", 3000),
       times("a", 300) + "Z"},
      {"counted word then Z",
       {"\\w{1000}Z"},
       times("a", 3000),
       times("a", 1000) + "Z"},
      {"optional words then a digit",
       {"\\w{0,1000}\\d"},
       times("a", 3000),
       times("a", 30) + "7"},
      {"words then wN",
       numbered(300,
                [](const std::string& n) { return "(?:\\w+\\s+){1,9}w" + n; }),
       words, words + " w299"},
      {"boundaries mixed",
       numbered(400,
                [](const std::string& n) {
                  return std::stoi(n) % 2 == 0 ? "\\b[a-z]{2,8}" + n + "\\B"
                                               : "\\B[a-z]{2,8}" + n + "\\b";
                }),
       words, words + " ab10x"},
      {"aa, not a boundary, a digit, N",
       numbered(300, [](const std::string& n) { return "aa\\B[0-9]" + n; }),
       times("a", 2000), times("a", 20) + "517"},
      {"letters, two digits, an emoji",
       numbered(40,
                [](const std::string& n) {
                  return "\\pL{" + std::to_string(std::stoi(n) + 1) +
                         "}\\d{2}\xF0\x9F\x98\x80";
                }),
       words + "abc12", words + "abcdef12\xF0\x9F\x98\x80"},
      {"Greek then Cyrillic then !",
       numbered(300,
                [](const std::string& n) {
                  const int k = std::stoi(n);
                  return "\\p{Greek}{" + std::to_string(k / 15 + 1) +
                         "}\\p{Cyrillic}{" + std::to_string(k % 15 + 1) + "}!";
                }),
       times("\xCE\xB1\xCE\xB2 \xD0\xB0\xD0\xB1 ", 200),
       "\xCE\xB1\xCE\xB2\xCE\xB3\xD0\xB0\xD0\xB1\xD0\xB2!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const KeywordMatcher matcher(c.keywords);
    const OneByOne expected(c.keywords);
    ASSERT_EQ(matcher.compiled(), c.keywords.size());
    KeywordMatcher::Work work;
    EXPECT_FALSE(matcher.matches(c.without, work));
    EXPECT_EQ(work.groups, 0u);
    EXPECT_EQ(work.patterns, 0u);
    EXPECT_TRUE(expected.first(c.with).has_value());
    EXPECT_TRUE(matcher.matches(c.with));
    const std::optional<KeywordMatcher::Found> found =
        matcher.first_match(c.with);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->keyword, expected.first(c.with));
  }
}

}  // namespace
}  // namespace vurn::regex
