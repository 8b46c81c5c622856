// The property the regex differential test and the regex fuzz target check:
// on one pattern and one valid UTF-8 text, every engine gives the answer of
// the naive oracle (regex_oracle.h). Compared: the Pattern the checker uses
// (search and removal, which run on RE2 wherever RE2 is exact), the PikeVM
// alone, the lazy DFA alone (built for every program it takes, whichever
// engine the Pattern prefers), the bit-parallel search (built for every
// linear pattern, however short), and the RE2 keyword form the combined
// keyword search runs. Test and fuzz code only.
#ifndef VURN_TESTS_SUPPORT_REGEX_AGREEMENT_H_
#define VURN_TESTS_SUPPORT_REGEX_AGREEMENT_H_

#include <re2/re2.h>

#include <optional>
#include <string>
#include <string_view>

#include "regex/engines/bit_parallel_search.h"
#include "regex/engines/compiled_form.h"
#include "regex/engines/lazy_dfa.h"
#include "regex/engines/pattern.h"
#include "regex/engines/pike_vm.h"
#include "regex/engines/re2_lowering.h"
#include "regex/engines/removal.h"
#include "tests/support/regex_oracle.h"
#include "text/utf8.h"

namespace vurn::regex::testing {

// One compiled pattern with every engine built for it.
struct Engines {
  CompiledForm form;
  std::unique_ptr<Pattern> pattern;
  PikeVM vm;
  std::unique_ptr<LazyDFA> dfa;  // over form.program; absent for byte steps
  std::unique_ptr<RE2> keyword;  // the keyword forms; absent when they
                                 // do not lower
  // For linear patterns of any length (the Pattern takes it for long ones
  // only); absent for the others.
  std::unique_ptr<BitParallelSearch> bit_parallel;
  // The same read backwards, for linear patterns that end in `$`.
  std::unique_ptr<BitParallelSearch> end_linear;

  explicit Engines(CompiledForm compiled)
      : form(std::move(compiled)),
        vm(form.program),
        dfa(LazyDFA::build(form.program)),
        bit_parallel(BitParallelSearch::build(form.node, 1)),
        end_linear(BitParallelSearch::build_end_anchored(form.node, 1)) {}
};

// The engines for `source`, or nothing when it does not compile.
inline std::unique_ptr<Engines> build_engines(std::string_view source) {
  auto form = compile_form(source);
  if (!std::holds_alternative<CompiledForm>(form)) return nullptr;
  auto engines =
      std::make_unique<Engines>(std::get<CompiledForm>(std::move(form)));
  engines->pattern =
      std::get<std::unique_ptr<Pattern>>(Pattern::compile(source));
  const Node& node = engines->form.node;
  Node keyword;
  keyword.kind = Node::Kind::Alternate;
  for (const KeywordForm& f : keyword_forms(node)) {
    keyword.subs.push_back(keyword_node(f));
  }
  if (!has_unicode_word_look(keyword)) {
    if (auto lowered = to_re2(keyword)) {
      auto re = std::make_unique<RE2>(*lowered, re2_options(PATTERN_MAX_MEM));
      if (re->ok()) engines->keyword = std::move(re);
    }
  }
  return engines;
}

// What the oracle says about one text: whether the pattern matches, and what
// removal leaves (nothing: a match splits a character). Absent when the
// oracle ran out of steps.
struct Expected {
  bool matches;
  std::optional<std::string> removed;
  std::optional<Span> first;  // the leftmost-first match
};

inline std::optional<Expected> oracle_answer(const CompiledForm& form,
                                             std::string_view text) {
  RegexOracle oracle(form.node, text);
  Expected out;
  out.first = oracle.find(0);
  out.matches = out.first.has_value();
  out.removed =
      remove_matches(text, [&](std::size_t from) { return oracle.find(from); });
  if (oracle.exhausted()) return std::nullopt;
  return out;
}

// The first disagreement between an engine and `expected`, described; empty
// when all agree.
inline std::string disagreement(const Engines& e, std::string_view text,
                                const Expected& expected) {
  auto removed_text = [](const std::optional<std::string>& r) {
    return r ? "\"" + *r + "\"" : std::string("(splits a character)");
  };
  auto differs = [&](const char* engine, const char* what,
                     const std::string& got, const std::string& want) {
    return std::string(engine) + " " + what + ": " + got + ", oracle: " + want;
  };
  const std::string want_match = expected.matches ? "match" : "no match";
  auto said = [](bool m) { return std::string(m ? "match" : "no match"); };
  if (e.pattern->search(text) != expected.matches) {
    return differs("Pattern", "search", said(!expected.matches), want_match);
  }
  if (e.vm.matches(text) != expected.matches) {
    return differs("PikeVM", "search", said(!expected.matches), want_match);
  }
  // The DFA may give up (nothing), never answer wrong.
  if (e.dfa &&
      e.dfa->matches(text).value_or(expected.matches) != expected.matches) {
    return differs("lazy DFA", "search", said(!expected.matches), want_match);
  }
  if (e.bit_parallel && e.bit_parallel->matches(text) != expected.matches) {
    return differs("bit-parallel search", "search", said(!expected.matches),
                   want_match);
  }
  const auto span_text = [](const std::optional<Span>& s) {
    return s ? std::to_string(s->begin) + "-" + std::to_string(s->end)
             : std::string("none");
  };
  // Read backwards over the whole text, the DFA finds where the leftmost
  // match starts, or gives up (nothing).
  if (e.dfa) {
    if (const std::optional<std::size_t> start =
            e.dfa->leftmost_start(text, 0, text.size())) {
      const std::string got = *start == LazyDFA::NO_MATCH
                                  ? std::string("none")
                                  : std::to_string(*start);
      const std::string want = expected.first
                                   ? std::to_string(expected.first->begin)
                                   : std::string("none");
      if (got != want) {
        return differs("lazy DFA backwards", "start", got, want);
      }
    }
  }
  if (e.end_linear) {
    const std::optional<std::size_t> start =
        e.end_linear->end_anchored_start(text);
    const std::optional<Span> got =
        start ? std::optional<Span>(Span{*start, text.size()}) : std::nullopt;
    if (span_text(got) != span_text(expected.first)) {
      return differs("bit-parallel search from the end", "find", span_text(got),
                     span_text(expected.first));
    }
  }
  // Where a loop whose body can match nothing ends, the PikeVM and the
  // oracle may take different extents for one match that removal covers
  // alike (see removal.h): spans are compared for the other patterns.
  if (const std::optional<Span> got = e.pattern->find(text);
      !has_empty_loop(e.form.node) &&
      span_text(got) != span_text(expected.first)) {
    return differs("Pattern", "find", span_text(got),
                   span_text(expected.first));
  }
  if (auto got = e.pattern->remove_all(text); got != expected.removed) {
    return differs("Pattern", "removal", removed_text(got),
                   removed_text(expected.removed));
  }
  const auto vm_removed = remove_matches(
      text, [&](std::size_t from) { return e.vm.find(text, from); });
  if (vm_removed != expected.removed) {
    return differs("PikeVM", "removal", removed_text(vm_removed),
                   removed_text(expected.removed));
  }
  const re2::StringPiece piece(text.data(), text.size());
  if (e.keyword) {
    const bool m = RE2::PartialMatch(piece, *e.keyword);
    if (m != expected.matches) {
      return differs("RE2 keyword form", "search", said(m), want_match);
    }
  }
  return {};
}

}  // namespace vurn::regex::testing

#endif  // VURN_TESTS_SUPPORT_REGEX_AGREEMENT_H_
