// Aggregate checks per second of a warm keyword set with 1, 2 and 4 threads
// on one checker: every word list (2,666 patterns) over the English messages.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::VurnKeywords;

struct Shared {
  std::vector<std::string> texts;
  std::unique_ptr<VurnKeywords> checker;
};

Shared& shared() {
  static Shared* data = [] {
    auto* s = new Shared;
    s->texts = vurn::test_support::messages("en");
    nlohmann::json doc;
    doc["regex"]["keywords"] = vurn::test_support::word_patterns();
    doc["regex"]["preprocess"] = "[\\x{200B}\\x{200C}\\x{200D}]";
    Environment env;
    env.fetch =
        [body = doc.dump()](const vurn::http::Request&) -> vurn::http::Outcome {
      return vurn::test_support::answer_with_body(body);
    };
    env.write_stderr = [](std::string_view) {};
    env.write_stdout = [](std::string_view) {};
    s->checker =
        std::make_unique<VurnKeywords>("https://bench.test/keywords", env);
    // Warm: loaded, and every pattern compiled by checks over all texts.
    for (const std::string& text : s->texts)
      (void)s->checker->verify(text, "all", std::nullopt);
    return s;
  }();
  return *data;
}

void BM_ParallelWarmCheck(benchmark::State& state) {
  Shared& data = shared();
  // Warm for this thread too, outside the timed loop: a server's threads
  // live long, benchmark threads are new for every run.
  for (const std::string& text : data.texts) {
    (void)data.checker->verify(text, "all", std::nullopt);
  }
  std::size_t i = static_cast<std::size_t>(state.thread_index()) * 997;
  for (auto _ : state) {
    const auto result = data.checker->verify(
        data.texts[i++ % data.texts.size()], "all", std::nullopt);
    benchmark::DoNotOptimize(result.has_value());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParallelWarmCheck)
    ->Threads(1)
    ->Threads(2)
    ->Threads(4)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
