// Which patterns the dialect accepts and which it rejects, with the reason.
#include "regex/syntax/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "regex/engines/pattern.h"

namespace vurn::regex {
namespace {

// Repeats `open` levels times, then `inner`, then `close` levels times, e.g. nested(2, "(", "a",
// ")") is "((a))"; with an empty open and "*" as close, "a" + nested(251, "", "", "*") is "a"
// followed by 251 stars, so stacked repetitions count toward the nesting limit too.
std::string nested(int levels, const std::string& open,
                   const std::string& inner, const std::string& close) {
  std::string out;
  for (int k = 0; k < levels; ++k) out += open;
  out += inner;
  for (int k = 0; k < levels; ++k) out += close;
  return out;
}

// Every pattern here must parse. Several sit right at a boundary that Rejects crosses: 250 capture
// levels pass and 251 fail, "(?x)a{1 0}" passes because verbose mode drops the space that makes
// "a{1 0}" fail, and "(?-u)\\W" passes while "(?-u:[\\W])" fails. "a{1001}" parses, because the
// repetition size is judged when compiling, in SizeLimit.
TEST(Parser, Accepts) {
  const std::string cases[] = {
      "",
      "a",
      "a|",
      "|a",
      "()",
      "(?:)",
      "a**",
      "a*?",
      "a+?",
      "a??",
      "a{2}?",
      "a{0}",
      "a{2,}",
      "a{2,5}",
      "(?x)a{ 2 , 5 }",
      "^*",
      "\\b+",
      "(?i)",
      "(?i-u)",
      "(?imsUux)a",
      "(?-imsUux)a",
      "(?i:a|b)",
      "(?P<n1>a)(?P<n2>b)",
      "(?P<a.b[1]>x)",
      "[]a]",
      "[^]a]",
      "[a-]",
      "[-a]",
      "[a&b]",
      "[a~b]",
      "[[ab]&&[b]]",
      "[a[b&&c]]",  // only the whole class must be able to match
      "[--a]",
      "[-]",
      "(?x)[a- ]",
      "(?x)[a - c]",
      "[\\[\\]]",
      "[[:alpha:][:^digit:]]",
      "[:alpha:]",
      "[\\pL&&\\p{Greek}--\\p{Lu}]",
      "\\p{Greek}",
      "\\p{ Greek }",
      "\\p{scx=Hira}",
      "\\p{gc:Nd}",
      "\\p{IsLatin}",
      "\\p{cf}",
      "\\p{Changes_When_Casefolded}",
      "\\p{XIDS}",
      "\\p{Extended_Pictographic}",
      "\\x7F",
      "\\x{0}",
      "\\x{10FFFF}",
      "\\u00e9",
      "\\U0001F600",
      "\\#",
      "\\&",
      "\\-",
      "\\~",
      "\\\\\\.\\+\\*\\?\\(\\)\\|\\[\\]\\{\\}\\^\\$",
      "[\\&\\-\\~\\]]",
      "(?x)\\ ",
      "(?x)[\\ ]",
      "(?x) a # comment",
      "(?x)( ?i)a",
      "(?x)(\n?:a)",
      "(?-u)[a-z\\x7F]",
      "(?-u:\\b)",
      "(?-u:[\\W&&!])",
      "(?-u)\\W",
      "(?-u)\\S\\D",
      "(?-u:\\W)+",
      "a{ 2 }",
      "a{2 ,3}",
      "a{2, 3}",
      "a{\t2\n}",
      "(?x)a{1 0}",
      "\\p{age=3.0}",
      "\\p{Age:V3_0}",
      "\\p{ AGE = 15.0 }",
      "\\p{wb=ALetter}",
      "\\p{Word_Break=a letter}",
      "\\p{gcb=Extend}",
      "\\p{Grapheme_Cluster_Break:EX}",
      "\\p{sb=Upper}",
      "\\P{SB=sp}",
      "\\p{wb=Other}",
      "a{1001}",
      nested(250, "(", "a", ")"),
      nested(249, "(?:", "ab", ")"),
      nested(249, "[", "a", "]"),
  };
  for (const std::string& c : cases) {
    SCOPED_TRACE(c);
    const std::string copy(c);
    auto result = parse(copy);
    // A success holds a Node and is not inspected; a failure is reported with its message and byte
    // offset.
    if (auto* error = std::get_if<ParseError>(&result)) {
      ADD_FAILURE() << error->message << " at " << error->offset;
    }
  }
}

TEST(Parser, Rejects) {
  struct Case {
    std::string pattern;
    const char* message;
  };
  const Case cases[] = {
      {"(?=a)", "look-around"},
      {"(?!a)", "look-around"},
      {"(?<=a)", "look-around"},
      {"(?<!a)", "look-around"},
      {"(a)\\1", "backreferences are not supported"},
      {"\\0", "backreferences are not supported"},
      {"\\Qa\\E", "unrecognized escape sequence"},
      {"a\\Z", "unrecognized escape sequence"},
      {"\\C", "unrecognized escape sequence"},
      {"\\e", "unrecognized escape sequence"},
      {"\\cA", "unrecognized escape sequence"},
      {"\\<", "unrecognized escape sequence"},
      {"\\/", "unrecognized escape sequence"},
      {"\\=", "unrecognized escape sequence"},
      {"\\@", "unrecognized escape sequence"},
      {"\\!", "unrecognized escape sequence"},
      {"\\:", "unrecognized escape sequence"},
      {"\\_", "unrecognized escape sequence"},
      {"\\%", "unrecognized escape sequence"},
      {"\\'", "unrecognized escape sequence"},
      {"\\\"", "unrecognized escape sequence"},
      {"\\ ", "unrecognized escape sequence"},
      {"\\\t", "unrecognized escape sequence"},
      {"(?x)\\\t", "unrecognized escape sequence"},
      {"[\\/]", "unrecognized escape sequence"},
      {"[\\ ]", "unrecognized escape sequence"},
      {"\\", "incomplete escape sequence"},
      {"(?a)", "unrecognized flag"},
      {"(?R)", "unrecognized flag"},
      {"(?ii)", "duplicate flag"},
      {"(?i-i)", "duplicate flag"},
      {"(?--i)", "flag negation operator repeated"},
      {"(?i-)", "dangling flag negation operator"},
      {"(?i", "expected flag but got end of regex"},
      {"(?)", "repetition operator missing expression"},
      {"(a", "unclosed group"},
      {"a)", "unopened group"},
      {"(?<n>a)", "unrecognized flag"},
      {"(?x)(? i)", "unrecognized flag"},
      {"(?P<n>a)(?P<n>b)", "duplicate capture group name"},
      {"(?P<>a)", "empty capture group name"},
      {"(?P<1>a)", "invalid capture group character"},
      {"(?P<n", "unclosed capture group name"},
      {"*", "repetition operator missing expression"},
      {"a|*", "repetition operator missing expression"},
      {"(?i)*", "repetition operator missing expression"},
      {"{1}", "repetition operator missing expression"},
      {"a{", "unclosed counted repetition"},
      {"a{1", "unclosed counted repetition"},
      {"a{x}", "repetition quantifier expects a valid decimal"},
      {"a{,3}", "repetition quantifier expects a valid decimal"},
      {"a{1 0}", "unclosed counted repetition"},
      {"a{2, }", "repetition quantifier expects a valid decimal"},
      {"a{2,1}", "invalid repetition count range"},
      {"a{4294967296}", "decimal literal invalid"},
      {"[a", "unclosed character class"},
      {"[]", "unclosed character class"},
      {"[z-a]", "invalid character class range"},
      {"[\\d-z]", "invalid range boundary"},
      {"[\\b]", "invalid escape sequence found in character class"},
      {"\\x{}", "hexadecimal literal empty"},
      {"\\x{D800}", "not a Unicode scalar value"},
      {"\\x{110000}", "not a Unicode scalar value"},
      {"\\xG1", "invalid hexadecimal digit"},
      {"\\p{Klingon}", "Unicode property not found"},
      {"\\p{Script}", "Unicode property not found"},
      {"\\p{sc=Klingon}", "Unicode property value not found"},
      {"\\p{Age=6.5}", "Unicode property value not found"},
      {"\\p{Age=NA}", "Unicode property value not found"},
      {"\\p{wb=Upper}", "Unicode property value not found"},
      {"\\p{^Greek}", "Unicode property not found"},
      {"\\P{^Greek}", "Unicode property not found"},
      {"[a&&b]", "empty character classes are not allowed"},
      {"[^\\w\\W]", "empty character classes are not allowed"},
      {"(?i)[k--K]", "empty character classes are not allowed"},
      {"[^\\x00-\\x{10FFFF}]", "empty character classes are not allowed"},
      {"[&&a]", "empty character classes are not allowed"},
      {"[a&&]", "empty character classes are not allowed"},
      {"[a&&&b]", "empty character classes are not allowed"},
      {"[~~]", "empty character classes are not allowed"},
      {"\\P{Any}", "empty character classes are not allowed"},
      {"(?-u:[\\W&&a])", "empty character classes are not allowed"},
      {"(?-u:.)", "pattern can match invalid UTF-8"},
      {"(?-u)[^a]", "pattern can match invalid UTF-8"},
      {"(?-u:[^a])", "pattern can match invalid UTF-8"},
      {"(?-u:[\\W])", "pattern can match invalid UTF-8"},
      {"(?-u)\\B", "pattern can match invalid UTF-8"},
      {"(?-u:\\B)", "pattern can match invalid UTF-8"},
      {"(?-u)\xC3\xA9", "Unicode not allowed here"},
      {"(?-u)[\xC3\xA9]", "Unicode not allowed here"},
      {"(?-u:\\xE9)", "pattern can match invalid UTF-8"},
      {"(?-u:\\pL)", "Unicode not allowed here"},
      {"(?-u:[\xC3\xA9])", "Unicode not allowed here"},
      {"(?i-u:\xC3\xA9)", "Unicode not allowed here"},
      {nested(251, "(", "a", ")"), "exceed the maximum number of nested"},
      {nested(250, "(?:", "ab", ")"), "exceed the maximum number of nested"},
      {nested(251, "[", "a", "]"), "exceed the maximum number of nested"},
      {"a" + nested(251, "", "", "*"), "exceed the maximum number of nested"},
      {std::string("a\xFF"), "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string copy(c.pattern);
    auto result = parse(copy);
    auto* error = std::get_if<ParseError>(&result);
    // ASSERT ends the test at the first pattern that parses, so the null error is never
    // dereferenced below.
    ASSERT_NE(error, nullptr);
    // The match is by substring, so "look-around" passes for any longer message that contains it.
    EXPECT_NE(error->message.find(c.message), std::string::npos)
        << error->message;
  }
}

// Runs the whole compile rather than parse alone: `fits` says whether Pattern::compile succeeds,
// and any failure must be a size-limit error. The numbers bracket the limit: a{100000} fits but
// a{1000000} does not, and (?:a{1000}){1000} multiplies out to the same million copies and fails
// too. \w{1000} fits but \w{2000} does not, so one copy of a Unicode class costs far more than one
// literal.
TEST(Parser, SizeLimit) {
  struct Case {
    const char* pattern;
    bool fits;
  };
  const Case cases[] = {
      {"a{100000}", true},          {"a{1000000}", false},
      {"(?:a{1000}){1000}", false}, {"a{4294967295}", false},
      {"\\w{1000}", true},          {"\\w{2000}", false},
      {"(?:){4294967295}", true},  // nothing to repeat costs nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    auto outcome = Pattern::compile(std::string(c.pattern));
    auto* error = std::get_if<CompileError>(&outcome);
    EXPECT_EQ(error == nullptr, c.fits);
    if (error != nullptr) {
      EXPECT_NE(error->message.find("size limit"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace vurn::regex
