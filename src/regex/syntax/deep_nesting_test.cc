// Patterns nested as deep as the parser allows, and trees far deeper, on a
// thread with a 64 KiB stack: parsing, every pass over the intermediate
// form, lowering, literal extraction, compiling, searching and destroying
// keep their stacks on the heap, so none of them overruns it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "regex/engines/pattern.h"
#include "regex/engines/program.h"
#include "regex/engines/re2_lowering.h"
#include "regex/sets/keyword_set.h"
#include "regex/sets/literal_form.h"
#include "regex/syntax/ir.h"
#include "regex/syntax/parser.h"
#include "tests/support/deep_patterns.h"
#include "tests/support/small_stack.h"

namespace vurn::regex {
namespace {

using test_support::DEEP_MATCH_TEXT;
using test_support::DEEP_NO_MATCH_TEXT;
using test_support::nested;

constexpr std::size_t STACK = 64 * 1024;

TEST(DeepNesting, PatternsAtTheLimitOnASmallStack) {
  const std::vector<test_support::DeepPattern> deep =
      test_support::deep_patterns();
  ASSERT_TRUE(test_support::run_on_stack(STACK, [&] {
    for (std::size_t k = 0; k < deep.size(); ++k) {
      SCOPED_TRACE(k);
      auto compiled = Pattern::compile(deep[k].pattern);
      auto* pattern = std::get_if<std::unique_ptr<Pattern>>(&compiled);
      ASSERT_NE(pattern, nullptr);
      EXPECT_TRUE((*pattern)->search(DEEP_MATCH_TEXT));
      EXPECT_FALSE((*pattern)->search(DEEP_NO_MATCH_TEXT));
      const std::optional<Span> span = (*pattern)->find(DEEP_MATCH_TEXT);
      ASSERT_TRUE(span.has_value());
      EXPECT_EQ(span->begin, deep[k].begin);
      EXPECT_EQ(span->end, deep[k].end);

      // As the second keyword of a set, behind one that never matches.
      const KeywordSet set("", {"never", deep[k].pattern});
      EXPECT_EQ(set.check(DEEP_NO_MATCH_TEXT).kind, CheckResult::Kind::NoMatch);
      Span found{};
      const CheckResult result = set.find(DEEP_MATCH_TEXT, found);
      EXPECT_EQ(result.kind, CheckResult::Kind::Match);
      EXPECT_EQ(result.keyword, std::optional<std::size_t>(1));
      EXPECT_EQ(found.begin, deep[k].begin);
      EXPECT_EQ(found.end, deep[k].end);
    }
  }));
}

TEST(DeepNesting, FarPastTheLimitIsRefusedOnASmallStack) {
  // As deep as the source limit allows, and a class nested as deep.
  const std::string patterns[] = {
      nested(100000, "(", "a", ")"),
      nested(80000, "(?:", "a", ")+"),
      nested(100000, "[", "a", "]"),
      "a" + nested(400000, "", "", "*"),
  };
  ASSERT_TRUE(test_support::run_on_stack(STACK, [&] {
    for (const std::string& source : patterns) {
      SCOPED_TRACE(source.substr(0, 8));
      const auto parsed = parse(source);
      const auto* error = std::get_if<ParseError>(&parsed);
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message,
                "exceed the maximum number of nested parentheses/brackets "
                "(250)");
      const KeywordSet set("", {source});
      EXPECT_EQ(set.check("a").kind, CheckResult::Kind::InvalidPattern);
    }
  }));
}

Node leaf(char32_t c) {
  Node node;
  node.kind = Node::Kind::Class;
  node.cls = CharClass::of(c);
  return node;
}

// "x" wrapped `depth` times in turn in x{1}, a sequence of one and an
// alternative of one: a tree far deeper than any the parser builds, which
// still matches exactly "x".
Node deep_tree(int depth) {
  Node node = leaf('x');
  for (int k = 0; k < depth; ++k) {
    Node outer;
    outer.kind = k % 3 == 0   ? Node::Kind::Repeat
                 : k % 3 == 1 ? Node::Kind::Concat
                              : Node::Kind::Alternate;
    outer.min = 1;
    outer.max = 1;
    outer.subs.push_back(std::move(node));
    node = std::move(outer);
  }
  return node;
}

TEST(DeepNesting, EveryPassOverAFarDeeperTreeOnASmallStack) {
  constexpr int DEPTH = 100000;
  ASSERT_TRUE(test_support::run_on_stack(STACK, [&] {
    const Node tree = deep_tree(DEPTH);
    EXPECT_FALSE(can_match_empty(tree));
    EXPECT_FALSE(has_empty_loop(tree));
    EXPECT_FALSE(has_unicode_word_look(tree));
    EXPECT_EQ(max_match_bytes(tree), 1u);
    EXPECT_EQ(fixed_match_length(tree), std::optional<std::uint64_t>(1));
    EXPECT_FALSE(re2_dfa_outgrows_budget(tree));

    const std::optional<std::vector<LiteralForm>> forms = literal_forms(tree);
    ASSERT_TRUE(forms.has_value());
    ASSERT_EQ(forms->size(), 1u);
    ASSERT_EQ(forms->front().steps.size(), 1u);
    EXPECT_TRUE(forms->front().steps[0].cls->contains(U'x'));

    auto program = compile_program(tree);
    ASSERT_TRUE(std::holds_alternative<Program>(program));
    EXPECT_EQ(std::get<Program>(program).insts.size(), 2u);  // x, match

    // The lowering groups each repetition's body and each alternative.
    std::string opening;
    std::string closing;
    for (int k = 0; k < DEPTH; ++k) {
      if (k % 3 == 1) continue;
      opening += "(?:";
      closing += k % 3 == 0 ? "){1}" : ")";
    }
    EXPECT_EQ(to_re2(tree),
              std::optional<std::string>(opening + "x" + closing));

    // Copies, the keyword forms among them, and destroying them all.
    const std::vector<KeywordForm> keyword = keyword_forms(tree);
    ASSERT_EQ(keyword.size(), 1u);
    Node copy = keyword_node(keyword[0]);
    EXPECT_EQ(compiled_size(copy), compiled_size(tree));
    copy = tree;
    EXPECT_EQ(max_match_bytes(copy), 1u);
  }));
}

}  // namespace
}  // namespace vurn::regex
