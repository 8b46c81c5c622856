// Matching and removal through Pattern, the form the checker uses.
#include "regex/pattern.h"

#include <gtest/gtest.h>

#include <string>

namespace vurn::regex {
namespace {

// Compiles the pattern, or records a non-fatal failure and returns null, so callers must ASSERT_NE
// before they use the result.
std::unique_ptr<Pattern> must_compile(const std::string& source) {
  // An exact-size copy, so an over-read is caught by the address sanitizer.
  const std::string copy(source);
  auto outcome = Pattern::compile(copy);
  if (auto* error = std::get_if<CompileError>(&outcome)) {
    ADD_FAILURE() << source << ": " << error->message;
    return nullptr;
  }
  // Compilation succeeded at this point, so the variant holds the pointer, which is moved out.
  return std::move(std::get<std::unique_ptr<Pattern>>(outcome));
}

// One table row: a pattern, a text, and whether an unanchored search finds the pattern somewhere
// in that text.
struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

// SCOPED_TRACE names the failing row; an ASSERT inside this void helper returns from it, so a
// pattern that fails to compile also skips every later row of the table.
void check_matches(const MatchCase* cases, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const MatchCase& c = cases[k];
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    // The text passes through std::string, so it ends at its first NUL byte.
    EXPECT_EQ(p->search(std::string(c.text)), c.matches);
  }
}

// Syntax coverage: dot with and without (?s), anchors with and without (?m), class set operations
// (~~ keeps what lies in exactly one side, so b drops and d stays), counted repeats, (?x) spacing,
// escapes, named groups and scoped case flags.
TEST(Pattern, Constructs) {
  const MatchCase cases[] = {
      {"", "", true},
      {"abc", "xxabcxx", true},
      {"abc", "ab", false},
      {"a.c", "a\nc", false},
      {"(?s)a.c", "a\nc", true},
      {"a.c",
       "a\xC3\xA9"
       "c",
       true},  // the dot takes a whole code point
      {"^b", "ab", false},
      {"^b", "a\nb", false},
      {"(?m)^b", "a\nb", true},
      {"a$", "a\n", false},
      {"(?m)a$", "a\nb", true},
      {"\\Aa", "ba", false},
      {"a\\z", "ab", false},
      {"[a-c]+d", "xbcad", true},
      {"[^a-c]", "abc", false},
      {"[[:digit:]]x", "5x", true},
      {"[[:^digit:]]x", "5x", false},
      {"[a-z&&[^aeiou]]", "aei", false},
      {"[a-z&&[^aeiou]]", "aeb", true},
      {"[a-z--b]", "b", false},
      {"[a-c~~b-d]", "b", false},
      {"[a-c~~b-d]", "d", true},
      {"[\\w--\\d]", "5", false},
      {"a{3}", "aa", false},
      {"a{3}", "aaa", true},
      {"a{2,}b", "aab", true},
      {"a{2,3}b", "ab", false},
      {"(?x) a b # comment\n c", "abc", true},
      {"(?x)a\\ b", "a b", true},
      {"(?x)[a b]", " ", false},
      {"a#b", "a#b", true},
      {"a b", "a b", true},
      {"\\x41\\x{42}\\u0043\\U00000044", "ABCD", true},
      {"\\x{10FFFF}", "\xF4\x8F\xBF\xBF", true},
      {"\\t\\n\\r\\f\\v\\a", "\t\n\r\f\v\a", true},
      {"\\.\\*\\+\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$\\#\\&\\-\\~",
       ".*+?()|[]{}^$#&-~", true},
      {"(?<year>\\d{4})-(?P<m>\\d\\d)", "2024-05", true},
      {"(?i:a)b", "Ab", true},
      {"(?i:a)b", "AB", false},
      {"(?i)a(?-i)b", "Ab", true},
      {"(?i)a(?-i)b", "AB", false},
      {"a(?i)b|c", "C", true},  // a flag lasts to the end of its group
      {"(a|ab)(c|bcd)", "abcd", true},
  };
  check_matches(cases, std::size(cases));
}

// Classes are matched per code point; (?-u:...) narrows \w, \d and \s to ASCII, and \p accepts
// several spellings of the same property.
TEST(Pattern, UnicodeClasses) {
  const MatchCase cases[] = {
      {"\\w", "\xD0\x96", true},      // Cyrillic Zhe
      {"\\w", "\xE4\xB8\xAD", true},  // CJK
      {"\\w", "\xCC\x81", true},      // combining acute: a mark
      {"\\w", "\xE2\x80\x8D", true},  // zero width joiner: Join_Control
      {"\\w", "\xE2\x80\xBF", true},  // undertie: connector punctuation
      {"(?-u:\\w)", "\xD0\x96", false},
      {"\\d", "\xD9\xA3", true},  // Arabic-Indic three
      {"(?-u:\\d)", "\xD9\xA3", false},
      {"\\d", "\xC2\xB2", false},  // superscript two is No, not Nd
      {"\\s", "\xC2\xA0", true},   // no-break space
      {"(?-u:\\s)", "\xC2\xA0", false},
      {"\\S", "\xC2\xA0", false},
      {"\\pL", "\xCE\xB1", true},
      {"\\p{Greek}", "\xCE\xB1", true},
      {"\\p{sc=Grek}", "a", false},
      {"\\p{Script=greek}", "\xCE\xB1", true},
      {"\\p{Is Greek}", "\xCE\xB1", true},
      {"\\p{scx:Deva}", "\xE0\xA5\xA4", true},  // danda, shared by scripts
      {"\\p{sc:Deva}", "\xE0\xA5\xA4", false},
      {"\\p{Lu}", "a", false},
      {"\\p{Uppercase_Letter}", "\xC3\x89", true},
      {"\\p{gc=lu}", "\xC3\x89", true},
      {"\\p{LC}", "\xC7\x85", true},              // title-case Dz
      {"\\p{Alphabetic}", "\xE2\x85\xA0", true},  // Roman numeral one
      {"\\p{White_Space}", "\xE3\x80\x80", true},
      {"\\p{Emoji}", "\xF0\x9F\x98\x80", true},
      {"\\p{Any}", "\xF4\x8F\xBF\xBF", true},
      {"\\p{ASCII}", "\xC3\xA9", false},
      {"\\p{Assigned}", "\xF0\xAF\xAF\xAF", false},
      {"\\P{L}", "a", false},
      {"\\p{^L}", "a", false},
      {"\\p{sc!=Latin}", "a", false},
      {"\\pN", "\xE2\x85\xA0", true},
      {"\\p{Cf}", "\xC2\xAD", true},      // soft hyphen
      {"\\p{Sc}", "\xE2\x82\xAC", true},  // "sc" alone: currency symbol
      {"\\p{Hex}", "f", true},
  };
  check_matches(cases, std::size(cases));
}

// (?i) applies simple case folding, also to class ranges and to \p{Lu}, while (?i-u) folds ASCII
// letters only.
TEST(Pattern, CaseFolding) {
  const MatchCase cases[] = {
      {"(?i)k", "\xE2\x84\xAA", true},  // Kelvin sign
      {"(?i)\xE2\x84\xAA", "k", true},
      {"(?i)s", "\xC5\xBF", true},         // long s
      {"(?i)\xCF\x83", "\xCF\x82", true},  // final sigma
      {"(?i)\xCF\x82", "\xCE\xA3", true},
      {"(?i)\xC3\xA9", "\xC3\x89", true},
      {"(?i)\xD0\xB6", "\xD0\x96", true},
      {"(?i)[a-z]", "\xE2\x84\xAA", true},
      {"(?i)[^k]", "\xE2\x84\xAA", false},  // folded before negation
      {"(?i)\\p{Lu}", "a", true},
      {"(?i)\\P{Lu}", "a", false},
      {"(?i-u)k", "\xE2\x84\xAA", false},
      {"(?i-u)k", "K", true},
      {"(?i)ss", "\xC3\x9F", false},  // simple folding only
      {"k", "K", false},
  };
  check_matches(cases, std::size(cases));
}

// \b and \B use Unicode word characters unless (?-u:...) is given; in empty text \B holds and \b
// does not.
TEST(Pattern, WordBoundaries) {
  const MatchCase cases[] = {
      {"\\bcat\\b", "a cat.", true},
      {"\\bcat\\b", "concat", false},
      {"\\b\xD0\xBA\xD0\xBE\xD1\x82\\b", "\xD0\xBA\xD0\xBE\xD1\x82!", true},
      {"\\b\xD0\xBA\xD0\xBE\xD1\x82\\b", "\xD1\x8D\xD0\xBA\xD0\xBE\xD1\x82",
       false},
      {"\\bcat\\b",
       "\xC3\xA9"
       "cat",
       false},  // é is a word character
      {"(?-u:\\b)cat",
       "\xC3\xA9"
       "cat",
       true},  // not to the ASCII boundary
      {"\\bcat",
       "\xC2\xA0"
       "cat",
       true},
      {"cat\\B", "cat\xCC\x81", true},  // a combining mark continues the word
      {"\\B", "", true},
      {"\\b", "", false},
      {"\\b", "\xE4\xB8\xAD", true},
      {"x\\b\xE4\xB8\xAD", "x\xE4\xB8\xAD", false},
  };
  check_matches(cases, std::size(cases));
}

// Each row deletes every match that remove_all finds scanning left to right, and leftmost-first
// preference decides what goes: a|ab removes only a, while ab|a removes both letters; (?U) swaps
// greedy and lazy, so (?U)<.+?> spans both tags.
TEST(Pattern, LazyAndGreedyDecideRemoval) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* prepared;
  };
  // Empty matches remove nothing: x* on axxb removes only the xs, \b leaves its text whole, and
  // the b* row checks that the step past an empty match covers a whole multibyte character.
  const Case cases[] = {
      {"a|ab", "ab", "b"},
      {"ab|a", "ab", ""},
      {"a+", "caaat", "ct"},
      {"a+?", "caaat", "ct"},
      {"<.+>", "x<a><b>y", "xy"},
      {"<.+?>", "x<a>z<b>y", "xzy"},
      {"(?U)<.+>", "x<a>z<b>y", "xzy"},
      {"(?U)<.+?>", "x<a>z<b>y", "xy"},
      {"x*", "axxb", "ab"},
      {"", "abc", "abc"},
      {"\\b", "a b", "a b"},
      {"b*",
       "\xC3\xA9"
       "bb\xC3\xA9",
       "\xC3\xA9\xC3\xA9"},
      {"(?i)\\bK\\b", "k \xE2\x84\xAA kk", "  kk"},
      {"\\s+", "a \xC2\xA0 b\tc", "abc"},
      {"\\bx\\b", "x \xC3\xA9x x", " \xC3\xA9x "},
      {"(a|ab)(c|bcd)", "abcde", "e"},
      {"[^\\pL\\s]", "Hi, \xD0\xBC\xD0\xB8\xD1\x80!",
       "Hi \xD0\xBC\xD0\xB8\xD1\x80"},
      {"zzz", "none here", "none here"},
      // A repeated body that can match nothing: leaving the loop ranks above
      // another empty pass, so the lazy inner choice decides.
      {"(?:a?\?)+", "a", "a"},
      {"(?:a?\?)+b", "ab", ""},
      {"(?:a|)*", "aa", ""},
      {"(?:|a)*", "aa", "aa"},
  };
  // (a|ab)(c|bcd) on abcde takes a and then bcd, so only e is left.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->remove_all(std::string(c.text)), c.prepared);
  }
}

// Counts above 1000 must still compile and count exactly: 1001 copies of x match, 1000 do not.
TEST(Pattern, LargeCountsRunOnThePikeVM) {
  // RE2 refuses counts above 1000 and nested counts whose product passes it.
  auto big = must_compile("x{1001}");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->search(std::string(1001, 'x')));
  EXPECT_FALSE(big->search(std::string(1000, 'x')));
  // 26 copies of a{40} need 1040 letters.
  auto nested = must_compile("(?:a{40}){26}");
  ASSERT_NE(nested, nullptr);
  EXPECT_TRUE(nested->search(std::string(1040, 'a')));
  // Out of 1041 letters the first match takes the leading 1040, and what follows, one a and then
  // c, cannot hold another match, leaving ac.
  EXPECT_EQ(nested->remove_all(std::string(1041, 'a') + "c"), "ac");
}

}  // namespace
}  // namespace vurn::regex
