// Aggregate checks per second of a fresh keyword set on one checker, over
// the English messages:
// - warm: 1, 2 and 4 benchmark threads, each having checked every message
//   once before the timed loop; every word list (2,666 patterns);
// - fresh threads: each iteration starts 1 or 2 new threads, and each checks
//   every message once, starting at its own share of them; the word lists'
//   first 500 words and all 2,666. The threads' first checks, the lookups
//   that fill their views of the cache, are timed too. Also the processor
//   time per check and the rate of the fastest round.
// Two threads should give close to twice the checks of one: a check of a
// fresh set takes no lock and writes no memory that another thread reads
// (tests/entry/shared_writes_test.cc), so its processor time per check
// stays the same with two threads; the checks per second double only when
// the machine has a second core free.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::VurnKeywords;

// A checker whose service holds two sets: "all", every word list, and
// "small", the first SMALL_SET words.
constexpr std::size_t SMALL_SET = 500;

std::string set_document(std::size_t words) {
  nlohmann::json doc;
  doc["regex"]["keywords"] = vurn::test_support::word_patterns(words);
  doc["regex"]["preprocess"] = "[\\x{200B}\\x{200C}\\x{200D}]";
  return doc.dump();
}

struct Shared {
  std::vector<std::string> texts;
  std::unique_ptr<VurnKeywords> checker;
};

Shared& shared() {
  static Shared* data = [] {
    auto* s = new Shared;
    s->texts = vurn::test_support::messages("en");
    Environment env;
    env.fetch = [all = set_document(SIZE_MAX), small = set_document(SMALL_SET)](
                    const vurn::http::Request& request) -> vurn::http::Outcome {
      const bool is_small = request.query.at(0).second == "small";
      return vurn::test_support::answer_with_body(is_small ? small : all);
    };
    env.write_stderr = [](std::string_view) {};
    env.write_stdout = [](std::string_view) {};
    s->checker =
        std::make_unique<VurnKeywords>("https://bench.test/keywords", env);
    // Warm: loaded, and every pattern compiled by checks over all texts.
    for (const char* set : {"all", "small"}) {
      for (const std::string& text : s->texts)
        (void)s->checker->verify(text, set, std::nullopt);
    }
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

// The processor time the calling thread has used.
std::uint64_t thread_cpu_ns() {
  timespec used{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
  return static_cast<std::uint64_t>(used.tv_sec) * 1'000'000'000u +
         static_cast<std::uint64_t>(used.tv_nsec);
}

// Arguments: the set's number of words, the number of threads.
void BM_FreshThreadsEveryMessage(benchmark::State& state) {
  Shared& data = shared();
  const char* set =
      static_cast<std::size_t>(state.range(0)) == SMALL_SET ? "small" : "all";
  const auto threads = static_cast<std::size_t>(state.range(1));
  const std::size_t count = data.texts.size();
  std::atomic<std::uint64_t> matched{0}, cpu_ns{0};
  std::chrono::steady_clock::duration fastest =
      std::chrono::steady_clock::duration::max();
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> workers;
    for (std::size_t t = 0; t < threads; ++t) {
      workers.emplace_back([&, first = t * count / threads] {
        std::uint64_t found = 0;
        for (std::size_t k = 0; k < count; ++k) {
          const auto result = data.checker->verify(
              data.texts[(first + k) % count], set, std::nullopt);
          found += result.has_value() && result.value();
        }
        matched.fetch_add(found, std::memory_order_relaxed);
        cpu_ns.fetch_add(thread_cpu_ns(), std::memory_order_relaxed);
      });
    }
    for (std::thread& worker : workers) worker.join();
    fastest = std::min(fastest, std::chrono::steady_clock::now() - start);
  }
  const auto checks =
      static_cast<std::int64_t>(state.iterations() * threads * count);
  state.counters["matched_share"] =
      static_cast<double>(matched.load()) / static_cast<double>(checks);
  // What a check costs the processor, whatever else runs on the machine:
  // it stays the same from one thread to two when the threads share no
  // written cache line.
  state.counters["cpu_ns_per_check"] =
      static_cast<double>(cpu_ns.load()) / static_cast<double>(checks);
  // The rate of the fastest round: on a machine shared with other work, the
  // round most likely to have had every core it asked for.
  state.counters["best_checks_per_s"] =
      static_cast<double>(threads * count) /
      std::chrono::duration<double>(fastest).count();
  state.SetItemsProcessed(checks);
}
BENCHMARK(BM_FreshThreadsEveryMessage)
    ->ArgNames({"words", "threads"})
    ->ArgsProduct({{static_cast<std::int64_t>(SMALL_SET), 2666}, {1, 2}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
