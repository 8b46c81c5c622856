// Memory while many large refreshes run at once: 64 threads each refresh
// their own key, whose service answers with a 60 MiB document (one keyword
// and blank padding, handed out in 1 MiB pieces). Reports the process's
// peak resident memory during the burst and what it still holds after it,
// beside the most large refreshes that ran at once.
//   build/release/bench/refresh_memory_benchmark
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "keywords/refresh_memory.h"
#include "keywords/vurn_keywords.h"

namespace {

using vurn::keywords::Environment;
using vurn::keywords::LargeRefreshes;
using vurn::keywords::VurnKeywords;

constexpr std::size_t BODY_BYTES = std::size_t{60} << 20;
constexpr int THREADS = 64;

class PaddedDocument : public vurn::http::BodyStream {
 public:
  Read read(std::string& out) override {
    static constexpr std::string_view HEAD =
        R"({"regex":{"keywords":["bad"],"preprocess":""}})";
    if (handed == BODY_BYTES) return Read::End;
    const std::size_t piece =
        std::min(BODY_BYTES - handed, std::size_t{1} << 20);
    std::size_t blanks = piece;
    if (handed < HEAD.size()) {
      const std::size_t head = std::min(piece, HEAD.size() - handed);
      out.append(HEAD.substr(handed, head));
      blanks -= head;
    }
    out.append(blanks, ' ');
    handed += piece;
    return Read::Data;
  }

 private:
  std::size_t handed = 0;
};

double resident_mib() {
  long pages = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    long size = 0;
    if (std::fscanf(statm, "%ld %ld", &size, &pages) != 2) pages = 0;
    std::fclose(statm);
  }
  return static_cast<double>(pages) *
         static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Arg: places for large refreshes (4 is the process's own; 64 lets every
// refresh run at once, as before the bound).
void BM_LargeRefreshesAtOnce(benchmark::State& state) {
  LargeRefreshes places(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Environment env;
    env.large_refreshes = &places;
    env.fetch = [](const vurn::http::Request&) -> vurn::http::Outcome {
      vurn::http::Answer answer;
      answer.status = 200;
      answer.body = std::make_unique<PaddedDocument>();
      return answer;
    };
    env.write_stderr = [](std::string_view) {};
    env.write_stdout = [](std::string_view) {};
    env.refresh_deadline = std::chrono::minutes(10);
    auto owned =
        std::make_unique<VurnKeywords>("https://bench.test/k", std::move(env));
    VurnKeywords& checker = *owned;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
      threads.emplace_back([&, t] {
        const auto r =
            checker.verify("bad", "k" + std::to_string(t), std::nullopt);
        if (!r.has_value() || !r.value()) ++wrong;
      });
    }
    for (std::thread& thread : threads) thread.join();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["after_MiB"] = resident_mib();
    state.counters["at_once"] = static_cast<double>(places.most_at_once());
    state.counters["failed"] = wrong.load();
    owned.reset();
    // With the checker gone too: what the allocator keeps.
    state.counters["freed_MiB"] = resident_mib();
  }
}
BENCHMARK(BM_LargeRefreshesAtOnce)
    ->Arg(LargeRefreshes::PROCESS_PLACES)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
BENCHMARK_MAIN();
