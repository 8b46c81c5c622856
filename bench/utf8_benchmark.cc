// UTF-8 validation of callers' texts: the vector check against the
// byte-by-byte walk, over each language's messages one by one (as checks see
// them) and joined into one long text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tests/support/word_lists.h"
#include "text/utf8.h"

namespace {

using vurn::test_support::messages;

template <class Validate>
void per_message(benchmark::State& state, const char* language,
                 Validate validate) {
  const std::vector<std::string> texts = messages(language);
  std::size_t bytes = 0;
  for (const std::string& t : texts) bytes += t.size();
  for (auto _ : state) {
    for (const std::string& t : texts) {
      benchmark::DoNotOptimize(validate(t));
    }
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * bytes));
}

template <class Validate>
void joined(benchmark::State& state, const char* language, Validate validate) {
  std::string text;
  for (const std::string& t : messages(language)) text += t + "\n";
  for (auto _ : state) benchmark::DoNotOptimize(validate(text));
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * text.size()));
}

auto vector = [](std::string_view t) { return vurn::text::validate_utf8(t); };
auto bytewise = [](std::string_view t) {
  return vurn::text::validate_utf8_bytewise(t);
};

}  // namespace

#define VURN_UTF8_BENCH(language)                                           \
  BENCHMARK_CAPTURE(per_message, language##_vector, #language, vector);     \
  BENCHMARK_CAPTURE(per_message, language##_bytewise, #language, bytewise); \
  BENCHMARK_CAPTURE(joined, language##_vector, #language, vector);          \
  BENCHMARK_CAPTURE(joined, language##_bytewise, #language, bytewise);

VURN_UTF8_BENCH(en)
VURN_UTF8_BENCH(ru)
VURN_UTF8_BENCH(zh)

BENCHMARK_MAIN();
