// What a stored keyword set costs in memory through the checker's cache:
// the document's keywords, the cache slot and entry, the compiled set, and
// the checking thread's view of it, as one check after its refresh leaves
// them. The service is a function that answers every key at once with a
// JSON document of (?i)\bWORD\b keywords (the scale benchmarks' sets).
// - stored_sets/K: K keys of one keyword each; bytes_per_set is the fixed
//   cost of a set.
// - stored_keywords/N: one key of N keywords; bytes_per_keyword is what
//   the set costs beyond one set of one keyword, per keyword.
// Memory is what glibc's allocator reports in use (mallinfo2: uordblks +
// hblkhd), after minus before; process-wide tables are built before.
//   build/release/bench/stored_set_benchmark
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/large_sets.h"
#include "keywords/vurn_keywords.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::VurnKeywords;

std::int64_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

class WholeBody : public vurn::http::BodyStream {
 public:
  explicit WholeBody(std::string text) : body(std::move(text)) {}
  Read read(std::string& out) override {
    if (done) return Read::End;
    out.append(body);
    done = true;
    return Read::Data;
  }

 private:
  std::string body;
  bool done = false;
};

std::string document(const std::vector<std::string>& keywords) {
  nlohmann::json doc;
  doc["regex"]["keywords"] = keywords;
  doc["regex"]["preprocess"] = "";
  return doc.dump();
}

// A checker whose service answers every key with `body`.
std::unique_ptr<VurnKeywords> checker_serving(std::string body) {
  Environment env;
  env.fetch = [body = std::move(body)](const vurn::http::Request&) {
    vurn::http::Answer answer;
    answer.status = 200;
    answer.headers.emplace_back("cache-control", "max-age=3600");
    answer.body = std::make_unique<WholeBody>(body);
    return vurn::http::Outcome(std::move(answer));
  };
  env.write_stderr = [](std::string_view) {};
  env.write_stdout = [](std::string_view) {};
  return std::make_unique<VurnKeywords>("https://bench.test/k", std::move(env));
}

// Stores and checks the keys, returning the bytes they keep.
std::int64_t kept_by(VurnKeywords& checker,
                     const std::vector<std::string>& keys) {
  const std::int64_t before = heap_in_use();
  for (const std::string& key : keys) {
    const auto answer = checker.verify("a first message", key, std::nullopt);
    benchmark::DoNotOptimize(answer.has_value());
  }
  return heap_in_use() - before;
}

void warm_process_tables() {
  auto checker = checker_serving(document({"(?i)\\bwarm\\b"}));
  (void)checker->verify("warm", "warm", std::nullopt);
}

void stored_sets(benchmark::State& state) {
  warm_process_tables();
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> keys;
  for (std::size_t k = 0; k < count; ++k)
    keys.push_back("k" + std::to_string(k));
  for (auto _ : state) {
    auto checker = checker_serving(document(vurn::bench::keyword_patterns(1)));
    state.counters["bytes_per_set"] =
        static_cast<double>(kept_by(*checker, keys)) /
        static_cast<double>(count);
  }
}

void stored_keywords(benchmark::State& state) {
  warm_process_tables();
  const auto count = static_cast<std::size_t>(state.range(0));
  std::int64_t one = 0;
  {
    auto checker = checker_serving(document(vurn::bench::keyword_patterns(1)));
    one = kept_by(*checker, {"one"});
  }
  const std::string body = document(vurn::bench::keyword_patterns(count));
  for (auto _ : state) {
    auto checker = checker_serving(body);
    const std::int64_t kept = kept_by(*checker, {"many"});
    state.counters["set_bytes"] = static_cast<double>(kept);
    state.counters["bytes_per_keyword"] =
        static_cast<double>(kept - one) / static_cast<double>(count - 1);
  }
}

BENCHMARK(stored_sets)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(stored_keywords)
    ->Arg(10)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
