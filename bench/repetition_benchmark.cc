// Counted repetitions of Unicode classes over 1 MiB of text: the cost per
// byte of a keyword such as \pL{50}\d, whose engine cannot lean on a literal.
// For each shape and language (English, Russian, Chinese):
// - set/SHAPE/lang: a KeywordSet holding the keyword alone, through check();
// - pattern/SHAPE/lang: the keyword's Pattern alone, search();
// - remove/SHAPE/lang: the Pattern's remove_all(), as for a preprocess
//   pattern ("matched" counts texts it changed);
// - re2/SHAPE/lang: RE2 with its default options (an 8 MiB budget, as the
//   library gives each pattern) on the same pattern, lowered to explicit
//   Unicode classes (RE2's \b is ASCII-only, so the shape with an inner \b
//   answers differently on non-ASCII text);
// - re2_64mib/SHAPE/lang: the same with a 64 MiB budget, where RE2's DFA
//   no longer runs out of memory on these shapes;
// - compile/SHAPE: Pattern::compile;
// - messages/SHAPE/lang: the Pattern on the 3,000 messages one at a time
//   (time per message);
// - remove_spaces/lang: removal of `\s*`, as a preprocess pattern, from all
//   the messages (below).
// The text is the language's bench messages that the keyword does not match
// on their own, one per line, repeated to 1 MiB: every variant scans it all
// and answers no (the "matched" counter shows otherwise). The counter
// ns_per_byte is CPU time of this thread per text byte.
#include <benchmark/benchmark.h>
#include <re2/re2.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/thread_cpu.h"
#include "regex/engines/compiled_form.h"
#include "regex/engines/pattern.h"
#include "regex/engines/re2_lowering.h"
#include "regex/sets/keyword_set.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::bench::thread_cpu_seconds;
using vurn::regex::Pattern;

constexpr std::size_t TEXT_BYTES = 1 << 20;

struct Shape {
  const char* name;
  const char* pattern;
};

constexpr Shape SHAPES[] = {
    {"letters50_digit", "\\pL{50}\\d"},
    {"word20_80_bang", "\\w{20,80}!"},
    {"caseless_word10_digit", "(?i)\\w{10,}\\d"},
    {"cyrillic30_x", "[\\p{Cyrillic}]{30}x"},
    {"bounded_word5_30_digit", "\\b\\w{5,30}\\b\\d"},
    // Byte classes, which the PikeVM steps one byte at a time.
    {"nonword_bytes3_q", "(?-u:\\W){3}q"},
    {"nonspace_byte_digits2", "(?-u:\\S)\\d{2}"},
    // A keyword whose exact bytes (\u0434\u043e\u043cx) the text never
    // holds.
    {"required_absent",
     "\xD0\xBA\xD0\xBE\xD1\x82\\b \\b\xD0\xB4\xD0\xBE\xD0\xBCx"},
};

std::unique_ptr<Pattern> compile(const char* source) {
  auto outcome = Pattern::compile(source);
  if (auto* p = std::get_if<std::unique_ptr<Pattern>>(&outcome)) {
    return std::move(*p);
  }
  return nullptr;
}

// The messages `shape` does not match, one per line, repeated to 1 MiB. A
// line break is neither a letter nor a word character, so no match spans
// two messages.
std::string text_for(const Pattern& shape, const std::string& lang) {
  std::string lines;
  for (const std::string& m : vurn::test_support::messages(lang)) {
    if (shape.search(m)) continue;
    lines += m;
    lines += '\n';
  }
  std::string text;
  while (!lines.empty() && text.size() < TEXT_BYTES) text += lines;
  return text;
}

// Runs `search` over `text` per iteration and reports its cost per byte.
template <class Search>
void scan(benchmark::State& state, const std::string& text,
          const Search& search) {
  std::int64_t matched = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    matched += search(text) ? 1 : 0;
    cpu += thread_cpu_seconds() - start;
  }
  const auto bytes = static_cast<double>(text.size()) *
                     static_cast<double>(state.iterations());
  state.counters["ns_per_byte"] = cpu * 1e9 / bytes;
  state.counters["matched"] = static_cast<double>(matched);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void set_check(benchmark::State& state, const Shape& shape,
               const std::string& lang) {
  const std::string text = text_for(*compile(shape.pattern), lang);
  const vurn::regex::KeywordSet set("", {shape.pattern});
  set.check("");  // compile outside the timed loop
  scan(state, text, [&](const std::string& t) {
    return set.check(t).kind == vurn::regex::CheckResult::Kind::Match;
  });
}

void pattern_search(benchmark::State& state, const Shape& shape,
                    const std::string& lang) {
  const std::unique_ptr<Pattern> pattern = compile(shape.pattern);
  const std::string text = text_for(*pattern, lang);
  scan(state, text, [&](const std::string& t) { return pattern->search(t); });
}

// The keyword as a preprocess pattern: removing its matches (there are none).
void pattern_remove(benchmark::State& state, const Shape& shape,
                    const std::string& lang) {
  const std::unique_ptr<Pattern> pattern = compile(shape.pattern);
  const std::string text = text_for(*pattern, lang);
  scan(state, text, [&](const std::string& t) {
    return pattern->remove_all(t).value_or("") != t;
  });
}

void re2_search(benchmark::State& state, const Shape& shape,
                const std::string& lang, std::int64_t max_mem) {
  const std::string text = text_for(*compile(shape.pattern), lang);
  auto node = vurn::regex::parse_form(shape.pattern);
  std::optional<std::string> lowered =
      vurn::regex::to_re2(std::get<vurn::regex::Node>(node));
  if (!lowered) {
    state.SkipWithError("RE2 cannot express the pattern");
    return;
  }
  RE2::Options options;
  options.set_log_errors(false);
  if (max_mem != 0) options.set_max_mem(max_mem);
  const RE2 re(*lowered, options);
  if (!re.ok()) {
    state.SkipWithError(re.error().c_str());
    return;
  }
  scan(state, text,
       [&](const std::string& t) { return RE2::PartialMatch(t, re); });
}

// A preprocess pattern that matches empty everywhere and removes the
// spaces: `\s*` on the language's messages, one per line, repeated to
// 1 MiB ("matched" counts the texts it changed).
void remove_spaces(benchmark::State& state, const std::string& lang) {
  const std::unique_ptr<Pattern> pattern = compile("\\s*");
  std::string lines;
  for (const std::string& m : vurn::test_support::messages(lang)) {
    lines += m;
    lines += '\n';
  }
  std::string text;
  while (text.size() < TEXT_BYTES) text += lines;
  scan(state, text, [&](const std::string& t) {
    return pattern->remove_all(t).value_or(t) != t;
  });
}

// Short texts: the language's messages one at a time, as chat checks see
// them; the cost per message includes whatever a search sets up.
void messages_pattern(benchmark::State& state, const Shape& shape,
                      const std::string& lang) {
  const std::unique_ptr<Pattern> pattern = compile(shape.pattern);
  const std::vector<std::string> texts = vurn::test_support::messages(lang);
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched += pattern->search(texts[i]) ? 1 : 0;
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
}

// Compiling the Pattern: parsing, the PikeVM program, RE2 and the DFA's
// tables.
void compile_pattern(benchmark::State& state, const Shape& shape) {
  for (auto _ : state) benchmark::DoNotOptimize(compile(shape.pattern));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  for (const Shape& shape : SHAPES) {
    benchmark::RegisterBenchmark(("compile/" + std::string(shape.name)).c_str(),
                                 compile_pattern, shape)
        ->Unit(benchmark::kMicrosecond);
    for (const char* lang : {"en", "ru", "zh"}) {
      const std::string suffix = std::string(shape.name) + "/" + lang;
      benchmark::RegisterBenchmark(("set/" + suffix).c_str(), set_check, shape,
                                   std::string(lang))
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("pattern/" + suffix).c_str(),
                                   pattern_search, shape, std::string(lang))
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("remove/" + suffix).c_str(), pattern_remove,
                                   shape, std::string(lang))
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("re2/" + suffix).c_str(), re2_search, shape,
                                   std::string(lang), 0)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("re2_64mib/" + suffix).c_str(), re2_search,
                                   shape, std::string(lang),
                                   std::int64_t{64} << 20)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("messages/" + suffix).c_str(),
                                   messages_pattern, shape, std::string(lang));
    }
  }
  for (const char* lang : {"en", "ru", "zh"}) {
    benchmark::RegisterBenchmark(("remove_spaces/" + std::string(lang)).c_str(),
                                 remove_spaces, std::string(lang))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
