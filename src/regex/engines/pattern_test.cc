// Matching and removal through Pattern, the form the checker uses.
#include "regex/engines/pattern.h"

#include <gtest/gtest.h>

#include <string>

#include "regex/engines/compiled_form.h"
#include "regex/engines/pike_vm.h"

namespace vurn::regex {
namespace {

std::unique_ptr<Pattern> must_compile(const std::string& source) {
  // An exact-size copy, so an over-read is caught by the address sanitizer.
  const std::string copy(source);
  auto outcome = Pattern::compile(copy);
  if (auto* error = std::get_if<CompileError>(&outcome)) {
    ADD_FAILURE() << source << ": " << error->message;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Pattern>>(outcome));
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool matches;
};

void check_matches(const MatchCase* cases, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k) {
    const MatchCase& c = cases[k];
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->search(std::string(c.text)), c.matches);
  }
}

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
      {"(?P<year>\\d{4})-(?P<m>\\d\\d)", "2024-05", true},
      {"a{ 2 }", "aa", true},
      {"a{2 ,3}b", "ab", false},
      {"a{2, 3}b", "aaab", true},
      {"(?x)( ?i)a", "A", true},
      {"(?x)a\\ b", "a b", true},
      {"(?x)[a- ]", "-", true},  // '-' before ']' is a member
      {"(?x)[a- ]", "b", false},
      {"(?x)[a - c]", "b", true},  // a range
      {"(?x)[a - c]", "-", false},
      {"[--a]", "-", true},  // [-] minus [a]
      {"[--a]", "0", false},
      {"[--a]", "a", false},
      {"[--a]", "b", false},
      {"(?i:a)b", "Ab", true},
      {"(?i:a)b", "AB", false},
      {"(?i)a(?-i)b", "Ab", true},
      {"(?i)a(?-i)b", "AB", false},
      {"a(?i)b|c", "C", true},  // a flag lasts to the end of its group
      {"(a|ab)(c|bcd)", "abcd", true},
  };
  check_matches(cases, std::size(cases));
}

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
      {"\\p{sc!=Latin}", "a", false},
      {"\\pN", "\xE2\x85\xA0", true},
      {"\\p{Cf}", "\xC2\xAD", true},      // soft hyphen
      {"\\p{Sc}", "\xE2\x82\xAC", true},  // "sc" alone: currency symbol
      {"\\p{Hex}", "f", true},
      {"\\p{age=3.0}", "\xE2\x82\xAC", true},  // euro sign, 2.1
      {"\\p{Age:V3_0}", "\xC8\xA0", false},    // U+0220, 3.2
      {"\\p{age=3.2}", "\xC8\xA0", true},
      {"\\P{age=1.1}", "a", false},
      {"\\p{wb=ALetter}", "a", true},
      {"\\p{wb=ALetter}", "1", false},
      {"\\p{Word_Break=Numeric}", "1", true},
      {"\\p{wb=Other}", "$", true},
      {"\\p{gcb=Extend}", "\xCC\x81", true},  // combining acute
      {"\\p{gcb=Extend}", "a", false},
      {"\\p{sb=Upper}", "A", true},
      {"\\p{sb=Upper}", "a", false},
      {"\\p{SB=lo}", "a", true},
  };
  check_matches(cases, std::size(cases));
}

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

TEST(Pattern, ByteClasses) {
  // Under (?-u), \W \S \D also match any one byte above ASCII.
  const MatchCase cases[] = {
      {"(?-u)\\W\\W", "\xC3\xA9", true},
      {"(?-u)^\\W$", "\xC3\xA9", false},  // two bytes
      {"(?-u)^\\W{2}$", "\xC3\xA9", true},
      {"(?-u)^\\W{3}$", "\xE2\x82\xAC", true},
      {"(?-u)^\\S\\D$", "\xC3\xA9", true},
      {"(?-u)\\W", "a_1", false},
      // Matches begin and end where characters do.
      {"(?-u)\\Wa",
       "\xC3\xA9"
       "a",
       false},
      {"(?-u:\\S)5",
       "\xC3\xA9"
       "5",
       false},
      {"(?-u)\\W", "\xC3\xA9", false},
      {"(?-u)\\W{2}a",
       "\xC3\xA9"
       "a",
       true},
      {"(?-u:\\W)\\w", "\xC3\xA9", false},  // \w reads whole characters
      {"(?-u:\\W)(?:\xC3\xA9)", "\xC3\xA9\xC3\xA9", false},
      {"(?-u:\\W{2})(?:\xC3\xA9)", "\xC3\xA9\xC3\xA9", true},
      // Inside a character, assertions see no character on either side.
      {"(?-u:\\W)\\B(?-u:\\W)", "\xC3\xA9", true},
      {"(?-u:\\W)\\b(?-u:\\W)", "\xC3\xA9", false},
      {"(?-u:\\W{2})\\b", "\xC3\xA9", true},
  };
  check_matches(cases, std::size(cases));
  // Where the leftmost match is: not from inside the Greek letter, where a
  // byte and an ASCII boundary would follow.
  auto gamma = must_compile("(?-u:\\S)(?-u)\\b");
  ASSERT_NE(gamma, nullptr);
  const std::optional<Span> span = gamma->find("\xCE\x93g");
  ASSERT_TRUE(span.has_value());
  EXPECT_EQ(span->begin, 2u);
  EXPECT_EQ(span->end, 3u);

  struct Removal {
    const char* pattern;
    const char* text;
    const char* prepared;  // nullptr: the removal would split a character
  };
  const Removal removals[] = {
      {"(?-u)\\W\\W", "x\xC3\xA9y", "xy"},
      {"(?-u)\\W+", "a\xC3\xA9\xE2\x82\xAC!b", "ab"},
      // No match begins or ends inside a character.
      {"(?-u)\\W", "\xC3\xA9", "\xC3\xA9"},
      {"(?-u)\\W\\W\\W", "\xC3\xA9\xC3\xA9", "\xC3\xA9\xC3\xA9"},
      {"(?-u)\\Wa",
       "\xC3\xA9"
       "a",
       "\xC3\xA9"
       "a"},
      {"(?-u)\\W", "abc", "abc"},
      {"(?-u)\\W*", "\xC3\xA9", ""},
  };
  for (const Removal& c : removals) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    const std::optional<std::string> prepared =
        p->remove_all(std::string(c.text));
    if (c.prepared == nullptr) {
      EXPECT_FALSE(prepared.has_value()) << *prepared;
    } else {
      EXPECT_EQ(prepared, std::optional<std::string>(c.prepared));
    }
  }
}

TEST(Pattern, LazyAndGreedyDecideRemoval) {
  struct Case {
    const char* pattern;
    const char* text;
    const char* prepared;
  };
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
      // A loop whose body can match nothing: an iteration of x* or x{n,}
      // that matches nothing is never taken, the body's next alternative is
      // tried instead.
      {"(?:|b)*", "b", ""},
      {"x(?:a*|b)*", "xb", ""},
      {"(?:a*|b)*", "bab", ""},
      {"(?:a|)*", "aa", ""},
      {"(?:|a)*", "aa", ""},
      {"(?:|a)*?", "aa", "aa"},
      {"(?:|b){1,}", "b", ""},
      {"(?:|b){2,}", "b", ""},
      {"(?:\\b|b)*", "b", ""},
      // x+ loops straight back into its body: only its first iteration may
      // match nothing, and then only leaving the loop remains.
      {"(?:|b)+", "b", "b"},
      {"(?:a*|b)+", "ab", ""},
      {"(a*|.)+", "a*", ""},
      {"(?:a?\?)+", "a", "a"},
      {"(?:a?\?)+b", "ab", ""},
      // Bounded copies are separate steps: an empty one is taken.
      {"(?:|b){0,3}", "b", "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->remove_all(std::string(c.text)),
              std::optional<std::string>(c.prepared));
  }
}

TEST(Pattern, LargeCountsRunOnThePikeVM) {
  // RE2 refuses counts above 1000 and nested counts whose product passes it.
  auto big = must_compile("x{1001}");
  ASSERT_NE(big, nullptr);
  EXPECT_TRUE(big->search(std::string(1001, 'x')));
  EXPECT_FALSE(big->search(std::string(1000, 'x')));
  auto nested = must_compile("(?:a{40}){26}");
  ASSERT_NE(nested, nullptr);
  EXPECT_TRUE(nested->search(std::string(1040, 'a')));
  EXPECT_EQ(nested->remove_all(std::string(1041, 'a') + "c"),
            std::optional<std::string>("ac"));
}

// Patterns searched only near a match: a bounded one on the PikeVM near
// where the lazy DFA saw the earliest match end, one whose matches end at
// the end of the text in its last stretch. The span must be the whole
// text's leftmost-first match, as the PikeVM finds it over all of it.
TEST(Pattern, FindNearTheMatchIsTheWholeTextsLeftmostFirstMatch) {
  const auto times = [](const std::string& unit, int n) {
    std::string out;
    for (int k = 0; k < n; ++k) out += unit;
    return out;
  };
  const std::string e = "\xC3\xA9";  // é: RE2's \b is not exact on it
  struct Case {
    const char* pattern;
    std::string text;
  };
  const Case cases[] = {
      {"\\pL{1,200}\\b", times(e, 3000)},
      {"\\pL{1,200}\\b", "12 " + times(e, 500) + " 34"},
      {"\\pL{1,200}\\b", times("1", 3000)},
      {"\\pL{3}\\b", times("1 ", 2000) + e + e + e + " " + times("1 ", 2000)},
      {"\\b\\w{2,5}\\b!", times(e + " ", 1000) + e + e + "!" + e + "!"},
      {"(?:a|\\b\\w{1,3}|\\w{1,40})\\b", times(e, 90) + " a"},
      {"\\w{1,1000}$", times("a", 3000)},
      {"\\w{1,1000}$", times(e, 3000)},
      {"\\w{1,1000}$", times("a", 3000) + "!"},
      {"\\w{1,10}$", times("a", 30) + "\n"},
      {"(?:\\w|!){2,7}\\z", times("a!", 30)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " on " +
                 std::to_string(c.text.size()) + " bytes");
    auto p = must_compile(c.pattern);
    ASSERT_NE(p, nullptr);
    auto form = compile_form(c.pattern);
    const PikeVM vm(std::get<CompiledForm>(std::move(form)).program);
    const std::optional<Span> whole = vm.find(c.text, 0);
    const std::optional<Span> got = p->find(c.text);
    ASSERT_EQ(got.has_value(), whole.has_value());
    EXPECT_EQ(p->search(c.text), whole.has_value());
    if (!got) continue;
    EXPECT_EQ(got->begin, whole->begin);
    EXPECT_EQ(got->end, whole->end);
  }
}

}  // namespace
}  // namespace vurn::regex
