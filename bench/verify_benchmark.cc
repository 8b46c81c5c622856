// A warm-cache check through the keyword checker, against compiling the
// patterns at every check. 500 word patterns over the English messages.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>

#include "keywords/vurn_keywords.h"
#include "regex/sets/keyword_set.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::VurnKeywords;

constexpr std::size_t PATTERNS = 500;
constexpr const char* PREPROCESS = "[\\x{200B}\\x{200C}\\x{200D}]";

std::string document(const std::vector<std::string>& patterns) {
  nlohmann::json doc;
  doc["regex"]["keywords"] = patterns;
  doc["regex"]["preprocess"] = PREPROCESS;
  return doc.dump();
}

// A checker whose service answers once with the benchmark set.
std::unique_ptr<VurnKeywords> warm_checker(
    const std::vector<std::string>& patterns) {
  Environment env;
  const std::string body = document(patterns);
  env.fetch = [body](const vurn::http::Request&) -> vurn::http::Outcome {
    return vurn::test_support::answer_with_body(body);
  };
  env.write_stderr = [](std::string_view) {};
  env.write_stdout = [](std::string_view) {};
  return std::make_unique<VurnKeywords>("https://bench.test/keywords", env);
}

void BM_WarmCheck(benchmark::State& state) {
  const auto patterns = vurn::test_support::word_patterns(PATTERNS);
  const auto texts = vurn::test_support::messages("en");
  auto checker = warm_checker(patterns);
  std::size_t i = 0, matched = 0;
  for (auto _ : state) {
    const auto result =
        checker->verify(texts[i++ % texts.size()], "bench", std::nullopt);
    matched += result.has_value() && result.value();
  }
  state.counters["matched"] = static_cast<double>(matched);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WarmCheck);

void BM_CompileAtEveryCheck(benchmark::State& state) {
  const auto patterns = vurn::test_support::word_patterns(PATTERNS);
  const auto texts = vurn::test_support::messages("en");
  std::size_t i = 0, matched = 0;
  for (auto _ : state) {
    const vurn::regex::KeywordSet set(PREPROCESS, patterns);
    const auto result = set.check(texts[i++ % texts.size()]);
    matched += result.kind == vurn::regex::CheckResult::Kind::Match;
  }
  state.counters["matched"] = static_cast<double>(matched);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CompileAtEveryCheck);

}  // namespace

BENCHMARK_MAIN();
