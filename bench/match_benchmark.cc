// Keyword-set matching speed on realistic data: every word list of
// tests/data/bench together (2,666 words, escaped, as (?i)\bWORD\b) against
// 3,000 messages per language. Compares the warm KeywordSet (compiled once,
// exact Unicode word boundaries) with compiling at every check, and with
// RE2::Set running the same patterns with RE2's own ASCII-only \b (wrong on
// non-ASCII text, but the speed to beat). The "matched" counter shows how
// many messages each variant flags.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regex/sets/keyword_set.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::test_support::messages;

const std::vector<std::string>& patterns() {
  static const std::vector<std::string> PATTERNS =
      vurn::test_support::word_patterns();
  return PATTERNS;
}

void warm(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  const vurn::regex::KeywordSet set("", patterns());
  set.check("");  // compile outside the timed loop
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    const auto result = set.check(texts[i]);
    matched += result.kind == vurn::regex::CheckResult::Kind::Match;
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void compile_every_check(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  std::size_t i = 0;
  for (auto _ : state) {
    const vurn::regex::KeywordSet set("", patterns());
    benchmark::DoNotOptimize(set.check(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void re2_set_ascii(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  RE2::Set set(options, RE2::UNANCHORED);
  for (const std::string& p : patterns()) {
    std::string error;
    if (set.Add(p, &error) < 0) state.SkipWithError(error.c_str());
  }
  if (!set.Compile()) state.SkipWithError("RE2::Set compile failed");
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched += set.Match(texts[i], nullptr);
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(warm, en, "en");
BENCHMARK_CAPTURE(warm, de, "de");
BENCHMARK_CAPTURE(warm, ru, "ru");
BENCHMARK_CAPTURE(warm, zh, "zh");
BENCHMARK_CAPTURE(re2_set_ascii, en, "en");
BENCHMARK_CAPTURE(re2_set_ascii, de, "de");
BENCHMARK_CAPTURE(re2_set_ascii, ru, "ru");
BENCHMARK_CAPTURE(re2_set_ascii, zh, "zh");
BENCHMARK_CAPTURE(compile_every_check, en, "en")->Iterations(5);
BENCHMARK_CAPTURE(compile_every_check, ru, "ru")->Iterations(5);

BENCHMARK_MAIN();
