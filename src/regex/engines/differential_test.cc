// The engines against a naive oracle on generated patterns and texts (fixed
// seed): the RE2 lowering, the PikeVM, the Pattern the checker uses, and a
// keyword set's one-pass search against its patterns searched one by one.
// The grammar covers bracketed classes with set operations and negation
// under (?i), the (?-u) forms and byte classes, (?x) spacing, counted
// repetitions with spaces, loops whose body can match nothing, and texts in
// several scripts.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "regex/sets/keyword_set.h"
#include "tests/support/regex_agreement.h"

namespace vurn::regex {
namespace {

using testing::build_engines;
using testing::disagreement;
using testing::Engines;
using testing::Expected;
using testing::oracle_answer;

class Generator {
 public:
  explicit Generator(unsigned seed) : rng(seed) {}

  std::string pattern(int depth = 0) {
    // Loops whose body can match nothing decide a match's extent only when
    // little else around them must match: give them patterns of their own.
    if (depth == 0 && pick(0, 4) == 0) {
      return empty_able() + (pick(0, 1) == 0 ? piece(1) : "");
    }
    std::string out;
    const int items = pick(1, 3);
    for (int k = 0; k < items; ++k) out += piece(depth);
    if (depth < 2 && pick(0, 4) == 0) out += "|" + pattern(depth + 1);
    return out;
  }

  std::string text() {
    static const char* const UNITS[] = {
        "a",
        "b",
        "a",
        "b",
        "ab",
        "k",
        "x",
        "A",
        "K",
        "-",
        "0",
        "1",
        " ",
        "\n",
        ".",
        "_",
        "\xC3\xA9",          // é
        "\xC3\x89",          // É
        "\xE2\x84\xAA",      // Kelvin sign
        "\xC3\x9F",          // ß
        "\xD0\xB6",          // Cyrillic zhe
        "\xD0\x96",          // Cyrillic Zhe
        "\xCE\xB1",          // Greek alpha
        "\xCF\x82",          // Greek final sigma
        "\xCE\xA3",          // Greek Sigma
        "\xE4\xB8\xAD",      // CJK
        "\xD8\xB9",          // Arabic ain
        "\xE0\xA4\x95",      // Devanagari ka
        "\xCC\x88",          // combining diaeresis
        "\xC2\xA0",          // no-break space
        "\xF0\x9F\x98\x80",  // emoji
    };
    std::string out;
    const int n = pick(0, 8);
    for (int k = 0; k < n; ++k) out += UNITS[pick(0, std::size(UNITS) - 1)];
    return out;
  }

 private:
  int pick(int lo, int hi) {
    return std::uniform_int_distribution<int>(lo, hi)(rng);
  }
  template <std::size_t N>
  const char* one_of(const char* const (&options)[N]) {
    return options[pick(0, N - 1)];
  }

  std::string piece(int depth) {
    static const char* const ATOMS[] = {
        "a",
        "b",
        "k",
        " ",
        "-",
        ".",
        "\\w",
        "\\W",
        "\\d",
        "\\s",
        "\\S",
        "\\pL",
        "\\p{Greek}",
        "\\p{sc=Cyrl}",
        "\\p{wb=ALetter}",
        "\\p{age=1.1}",
        "\\P{gcb=Extend}",
        "\xC3\xA9",
        "\xE2\x84\xAA",
        "\xD0\xB6",
        "\xCE\xB1",
        "\xE4\xB8\xAD",
        "(?i)k",
        "(?i:\xC3\x89)",
        "(?i:\xCE\xA3)",
        "(?s:.)",
        "\\x{2D}",
    };
    static const char* const LOOKS[] = {
        "^", "$", "\\b", "\\B", "\\A", "\\z", "(?m:^)", "(?m:$)", "(?-u:\\b)"};
    static const char* const REPEATS[] = {
        "*",     "+",     "?",       "*?",      "+?",   "??",    "{2}",
        "{ 2 }", "{1,3}", "{1 , 3}", "{0, 2}?", "{2,}", "{ 1,}", "{0,}"};
    std::string atom;
    switch (pick(0, 12)) {
      case 0:
      case 1:
      case 2:
        atom = one_of(ATOMS);
        break;
      case 3:
      case 4:
        atom = bracketed();
        break;
      case 5:
        atom = byte_form();
        break;
      case 6:
        return one_of(LOOKS);
      case 7:
      case 8:
        atom = empty_able();
        break;
      case 9:
        atom = depth < 2 ? "(?x:" + spaced(depth + 1) + ")" : "a";
        break;
      default:
        atom = depth < 2 ? "(" + pattern(depth + 1) + ")" : "b";
        break;
    }
    if (pick(0, 2) == 0) atom = "(?:" + atom + ")" + one_of(REPEATS);
    return atom;
  }

  // A bracketed class, perhaps negated, with set operations, perhaps under
  // (?i).
  std::string bracketed() {
    static const char* const ITEMS[] = {"a-c",
                                        "k",
                                        "K",
                                        "-",
                                        "\\w",
                                        "\\d",
                                        "\\s",
                                        "\\pL",
                                        "\\p{Greek}",
                                        "\xCE\xB1-\xCE\xB3",
                                        "\xD0\xB0-\xD1\x8F",
                                        "[^a]",
                                        "[:alpha:]",
                                        "[:^digit:]",
                                        "\xC3\xA9",
                                        "x-z",
                                        "\\x{41}-\\x{5A}",
                                        "[k\xE2\x84\xAA]",
                                        "0-9",
                                        "_"};
    static const char* const OPS[] = {"&&", "--", "~~"};
    std::string out = "[";
    if (pick(0, 2) == 0) out += "^";
    const int operands = pick(1, 3);
    for (int k = 0; k < operands; ++k) {
      if (k > 0) out += one_of(OPS);
      const int items = pick(1, 3);
      for (int j = 0; j < items; ++j) out += one_of(ITEMS);
    }
    out += "]";
    if (pick(0, 2) == 0) out = "(?i:" + out + ")";
    return out;
  }

  // The (?-u) forms: ASCII classes and the byte classes \W \S \D.
  std::string byte_form() {
    static const char* const FORMS[] = {
        "\\w", "\\W", "\\S",   "\\D",          "\\d",    "\\s",  "[a-c]",
        "k",   "\\b", "(?i)k", "[\\W&&[!-/]]", "\\W\\W", "\\W+", "[[:punct:]]"};
    return std::string("(?-u:") + one_of(FORMS) + ")";
  }

  // A loop or group whose body can match the empty string.
  std::string empty_able() {
    static const char* const BODIES[] = {
        "|b",   "b|",      "a*|b",   "b|a*",
        "a?",   "a??",     "\\b|a",  "(?:|a)(?:|b)",
        "a*b*", "(?:a|)*", "\\B|k|", "\xC3\xA9*|\xD0\xB6"};
    static const char* const LOOPS[] = {"*",    "+",    "*?",    "+?",
                                        "{1,}", "{2,}", "{0,3}", "{ 1 , }"};
    return std::string("(?:") + one_of(BODIES) + ")" + one_of(LOOPS);
  }

  // A pattern for (?x): pieces with white space and a comment between them.
  std::string spaced(int depth) {
    std::string out = " ";
    const int items = pick(1, 3);
    for (int k = 0; k < items; ++k) {
      out += pick(0, 3) == 0 ? "( ?i:k )" : piece(depth);
      out += pick(0, 4) == 0 ? " # note\n" : " ";
    }
    if (pick(0, 3) == 0) out += "[a - c]";
    if (pick(0, 3) == 0) out += "[x- ]";
    return out;
  }

  std::mt19937 rng;
};

// Fixed-seed counts: enough to reach every construct of the grammar many
// times, small enough to run in a few seconds in a debug build.
constexpr int PATTERNS = 1500;
constexpr int TEXTS_PER_PATTERN = 12;

TEST(Differential, EnginesAgreeWithTheOracle) {
  Generator gen(20261213);
  int compared = 0;
  int rejected = 0;
  int over_budget = 0;
  for (int round = 0; round < PATTERNS; ++round) {
    const std::string source = gen.pattern();
    const std::unique_ptr<Engines> engines = build_engines(source);
    if (!engines) {
      ++rejected;  // an empty class, say: nothing to compare
      continue;
    }
    for (int t = 0; t < TEXTS_PER_PATTERN; ++t) {
      const std::string text = gen.text();
      const std::optional<Expected> expected =
          oracle_answer(engines->form, text);
      if (!expected) {
        ++over_budget;
        continue;
      }
      ++compared;
      const std::string wrong = disagreement(*engines, text, *expected);
      if (!wrong.empty()) {
        ADD_FAILURE() << "pattern [" << source << "] text [" << text
                      << "]: " << wrong;
      }
    }
  }
  std::printf("%d cases compared, %d patterns rejected, %d over budget\n",
              compared, rejected, over_budget);
  EXPECT_GT(compared, 15000);
  EXPECT_LT(over_budget, compared / 100);
}

TEST(Differential, KeywordSetAgreesWithPatternByPattern) {
  Generator gen(7);
  int compared = 0;
  for (int round = 0; round < 350; ++round) {
    const std::string preprocess = gen.pattern();
    std::vector<std::string> keywords;
    std::vector<CompiledForm> forms;
    for (int k = 0; k < 5; ++k) {
      const std::string source = k == 0 ? preprocess : gen.pattern();
      auto form = compile_form(source);
      if (!std::holds_alternative<CompiledForm>(form)) break;
      forms.push_back(std::get<CompiledForm>(std::move(form)));
      if (k > 0) keywords.push_back(source);
    }
    if (forms.size() < 5) continue;
    const KeywordSet set(preprocess, keywords);
    for (int t = 0; t < 8; ++t) {
      const std::string text = gen.text();
      // The answer of removing, then searching each keyword in turn.
      const auto prepared = oracle_answer(forms[0], text);
      if (!prepared) continue;
      CheckResult::Kind want = CheckResult::Kind::InvalidPattern;
      if (prepared->removed) {
        want = CheckResult::Kind::NoMatch;
        for (std::size_t k = 1; k < forms.size(); ++k) {
          const auto found = oracle_answer(forms[k], *prepared->removed);
          if (!found) {
            want = CheckResult::Kind::InvalidPattern;  // undecided: skip
            break;
          }
          if (found->matches) {
            want = CheckResult::Kind::Match;
            break;
          }
        }
        if (want == CheckResult::Kind::InvalidPattern) continue;
      }
      ++compared;
      std::string listed;
      for (const std::string& k : keywords) listed += " [" + k + "]";
      EXPECT_EQ(set.check(text).kind, want)
          << "preprocess [" << preprocess << "] keywords" << listed << " text ["
          << text << "]";
    }
  }
  std::printf("%d keyword-set checks compared\n", compared);
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace vurn::regex
