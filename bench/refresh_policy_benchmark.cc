// What a refresh costs the checks.
// - unchanged_refresh/N: a refresh of an N-keyword set (the scale benchmark's
//   sets) whose body is byte for byte the stored one's, and the check that
//   asked for it: the exchange (an in-memory answer: the body is copied), a
//   SHA-256 of the body and the check on the kept compiled set. Counters:
//   seconds per refresh and check, and `compiles` (0 when the set is kept).
// - changed_refresh/N: the same with a body that differs in its preprocess
//   pattern, so the set is parsed and compiled again (once: seconds).
// - check_latency/mode: one thread checks in a loop for a few seconds while
//   a 20,000-keyword set, with a lifetime of 1 s, changes at every refresh
//   (a 50 ms exchange and a compile); mode 0: no refresh (a lifetime longer
//   than the run), 1: the checks refresh it (the default), 2: background
//   refresh. Counters: p50, p99 and max of the check's latency in
//   microseconds, the checks made and the refreshes made.
//   build/release/bench/refresh_policy_benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/large_sets.h"
#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::VurnKeywords;
using vurn::keywords::WallTime;

// The JSON document of the first `n` scale keywords.
std::string document(std::size_t n, const std::string& preprocess) {
  std::string out = R"({"regex":{"keywords":[)";
  bool first = true;
  for (const std::string& pattern : vurn::bench::keyword_patterns(n)) {
    if (!first) out += ',';
    first = false;
    out += '"';
    for (const char c : pattern) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    out += '"';
  }
  out += R"(],"preprocess":")" + preprocess + R"("}})";
  return out;
}

vurn::http::Outcome answer(const std::string& body, const char* max_age) {
  vurn::http::Answer made = vurn::test_support::answer_with_body(body);
  made.headers.push_back({"Cache-Control", max_age});
  return made;
}

Environment quiet() {
  Environment env;
  env.write_stderr = [](std::string_view) {};
  env.write_stdout = [](std::string_view) {};
  return env;
}

// Arg: keywords. `changed`: every refresh brings another body.
void refresh_loop(benchmark::State& state, bool changed) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const std::string bodies[2] = {document(n, ""), document(n, "^$")};
  WallTime now{1'000'000, 0};
  int served = 0;
  std::atomic<int> compiles{0};
  Environment env = quiet();
  env.clock = [&] { return now; };
  env.fetch = [&](const vurn::http::Request&) {
    const std::string& body = bodies[changed ? served % 2 : 0];
    ++served;
    return answer(body, "max-age=10");
  };
  env.on_compile = [&] { ++compiles; };
  VurnKeywords checker("https://bench.test/k", std::move(env));
  // The first load and compile are not measured.
  if (!checker.verify("a first message", "k", std::nullopt).has_value())
    state.SkipWithError("first load failed");
  compiles = 0;
  double seconds = 0;
  for (auto _ : state) {
    now.seconds += 10;  // expired: the next check refreshes
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(
        checker.verify("a message with no keyword", "k", std::nullopt));
    seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
  }
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["compiles"] = compiles.load();
  state.counters["body_MiB"] =
      static_cast<double>(bodies[0].size()) / (1 << 20);
}

void unchanged_refresh(benchmark::State& state) { refresh_loop(state, false); }
void changed_refresh(benchmark::State& state) { refresh_loop(state, true); }

BENCHMARK(unchanged_refresh)
    ->Arg(20'000)
    ->Arg(1'000'000)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(changed_refresh)
    ->Arg(20'000)
    ->Arg(1'000'000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

constexpr std::size_t LATENCY_KEYWORDS = 20'000;
constexpr std::chrono::seconds LATENCY_RUN{6};

// Arg: 0 no refresh, 1 refreshes by the checks, 2 background refresh.
void check_latency(benchmark::State& state) {
  const auto mode = state.range(0);
  static const std::string bodies[2] = {document(LATENCY_KEYWORDS, ""),
                                        document(LATENCY_KEYWORDS, "^$")};
  const std::vector<std::string> texts = vurn::test_support::messages("en");
  for (auto _ : state) {
    std::atomic<int> served{0};
    Environment env = quiet();
    env.fetch = [&, mode](const vurn::http::Request&) {
      const int k = served++;
      if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return answer(bodies[k % 2], mode == 0 ? "max-age=3600" : "max-age=1");
    };
    env.policy.background = mode == 2;
    VurnKeywords checker("https://bench.test/k", std::move(env));
    (void)checker.preload("k", std::nullopt);  // the first load: not measured
    std::vector<double> micros;
    micros.reserve(1 << 22);
    const auto end = std::chrono::steady_clock::now() + LATENCY_RUN;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(
          checker.verify(texts[i % texts.size()], "k", std::nullopt));
      micros.push_back(std::chrono::duration<double, std::micro>(
                           std::chrono::steady_clock::now() - start)
                           .count());
    }
    std::sort(micros.begin(), micros.end());
    const auto at = [&](double share) {
      return micros[static_cast<std::size_t>(
          share * static_cast<double>(micros.size() - 1))];
    };
    state.counters["p50_us"] = at(0.5);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = micros.back();
    state.counters["checks"] = static_cast<double>(micros.size());
    state.counters["refreshes"] = served.load() - 1;
  }
}
BENCHMARK(check_latency)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
