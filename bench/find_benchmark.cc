// find against match on a warm keyword set: every word list of
// tests/data/bench (2,666 words as (?i)\bWORD\b, a preprocess pattern that
// strips zero-width characters, soft hyphens, asterisks and underscores),
// over the messages of each language split into those that match and those
// that do not. find must cost no more than match on a text that does not
// match and at most twice as much on one that does.
#include <benchmark/benchmark.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::keywords::VurnKeywords;

constexpr const char* PREPROCESS = "[\\x{200B}-\\x{200D}\\x{00AD}*_]";

VurnKeywords& checker() {
  static VurnKeywords* const CHECKER = [] {
    nlohmann::json doc;
    doc["regex"]["keywords"] = vurn::test_support::word_patterns();
    doc["regex"]["preprocess"] = PREPROCESS;
    vurn::keywords::Environment env;
    env.fetch = [body = doc.dump()](const vurn::http::Request&) {
      return vurn::http::Outcome(vurn::test_support::answer_with_body(body));
    };
    env.write_stderr = [](std::string_view) {};
    env.write_stdout = [](std::string_view) {};
    auto* made = new VurnKeywords("https://bench.test/keywords", env);
    // Fetched and compiled outside the timed loops.
    if (!made->preload("bench", std::nullopt).has_value()) std::abort();
    return made;
  }();
  return *CHECKER;
}

// The messages of `lang` that match (or do not), as match answers them.
std::vector<std::string> texts(const std::string& lang, bool matching) {
  std::vector<std::string> chosen;
  for (std::string& line : vurn::test_support::messages(lang)) {
    const VurnResult<bool> result =
        checker().verify(line, "bench", std::nullopt);
    if (result.has_value() && result.value() == matching) {
      chosen.push_back(std::move(line));
    }
  }
  return chosen;
}

// One long text: every message of `lang` that does not match, joined, with
// (or without) one that matches at its end.
std::vector<std::string> long_text(const std::string& lang, bool matching) {
  std::string joined;
  for (const std::string& line : texts(lang, false)) joined += line + "\n";
  if (matching) joined += texts(lang, true).front();
  return {joined};
}

template <bool kFind>
void run(benchmark::State& state, const std::string& lang, bool matching,
         bool one_long_text = false) {
  const std::vector<std::string> inputs =
      one_long_text ? long_text(lang, matching) : texts(lang, matching);
  if (inputs.empty()) {
    state.SkipWithError("no texts");
    return;
  }
  VurnKeywords& keywords = checker();
  std::size_t i = 0;
  for (auto _ : state) {
    if constexpr (kFind) {
      benchmark::DoNotOptimize(keywords.find(inputs[i], "bench", std::nullopt));
    } else {
      benchmark::DoNotOptimize(
          keywords.verify(inputs[i], "bench", std::nullopt));
    }
    if (++i == inputs.size()) i = 0;
  }
  state.counters["texts"] = static_cast<double>(inputs.size());
  state.SetItemsProcessed(state.iterations());
}

void BM_Match(benchmark::State& state, const std::string& lang, bool matching,
              bool one_long_text = false) {
  run<false>(state, lang, matching, one_long_text);
}
void BM_Find(benchmark::State& state, const std::string& lang, bool matching,
             bool one_long_text = false) {
  run<true>(state, lang, matching, one_long_text);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Match, en_matching, "en", true);
BENCHMARK_CAPTURE(BM_Find, en_matching, "en", true);
BENCHMARK_CAPTURE(BM_Match, en_not_matching, "en", false);
BENCHMARK_CAPTURE(BM_Find, en_not_matching, "en", false);
BENCHMARK_CAPTURE(BM_Match, de_matching, "de", true);
BENCHMARK_CAPTURE(BM_Find, de_matching, "de", true);
BENCHMARK_CAPTURE(BM_Match, de_not_matching, "de", false);
BENCHMARK_CAPTURE(BM_Find, de_not_matching, "de", false);
BENCHMARK_CAPTURE(BM_Match, ru_matching, "ru", true);
BENCHMARK_CAPTURE(BM_Find, ru_matching, "ru", true);
BENCHMARK_CAPTURE(BM_Match, ru_not_matching, "ru", false);
BENCHMARK_CAPTURE(BM_Find, ru_not_matching, "ru", false);

// All the messages that do not match as one text, with one that matches at
// its end or not.
BENCHMARK_CAPTURE(BM_Match, en_long_matching, "en", true, true);
BENCHMARK_CAPTURE(BM_Find, en_long_matching, "en", true, true);
BENCHMARK_CAPTURE(BM_Match, en_long_not_matching, "en", false, true);
BENCHMARK_CAPTURE(BM_Find, en_long_not_matching, "en", false, true);

BENCHMARK_MAIN();
