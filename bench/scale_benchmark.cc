// Keyword-set checks as sets grow: 500, 2,666, 10,000, 50,000 and 1,000,000
// (?i)\bWORD\b keywords, generated deterministically from the bench word
// lists (the list words, then word+suffix forms, then word pairs), checked
// against English, Russian and Chinese messages. In the same run:
// - scale_library/N/lang: warm KeywordSet checks, cycling through the 3,000
//   messages (exact Unicode word boundaries);
// - scale_re2_set/N/lang: RE2::Set on the same patterns with RE2's ASCII \b
//   (wrong on non-ASCII text, but the speed to compare with; up to 50,000);
// - first_check/N: building the set and its first check, once; counters give
//   the wall and CPU seconds and the bytes the set keeps afterwards (the
//   Time column also holds the allocator queries: read the counters);
// - re2_set_compile/N: RE2::Set's compile of the same patterns, likewise;
// - mixed/lang: the 2,666 words plus the 20 patterns of mixed-patterns.txt;
// - kilobyte/N: messages joined to about 1 KB each.
// Memory is what glibc's allocator reports in use (mallinfo2: uordblks +
// hblkhd) with the set alive, minus the same before it was built: the bytes
// the set keeps, its compiled state included; process-wide tables built
// once (the case-folding table) are counted by the first set only and are
// shown by first_check/1 alone.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/large_sets.h"
#include "bench/thread_cpu.h"
#include "regex/sets/keyword_set.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::bench::thread_cpu_seconds;
using vurn::regex::CheckResult;
using vurn::regex::KeywordSet;
using vurn::test_support::messages;

constexpr std::int64_t RE2_SET_MAX_MEM = std::int64_t{1} << 30;
constexpr std::int64_t RE2_SET_LARGEST = 50000;

using vurn::bench::keyword_patterns;
using vurn::bench::keyword_texts;

std::vector<std::string> mixed_patterns() {
  std::vector<std::string> out = keyword_patterns(2666);
  std::ifstream in(vurn::test_support::bench_data_path("mixed-patterns.txt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::int64_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// Sets built by first_check, kept for the warm benchmarks of the same size.
std::map<std::size_t, std::unique_ptr<KeywordSet>>& sets() {
  static std::map<std::size_t, std::unique_ptr<KeywordSet>> SETS;
  return SETS;
}

const KeywordSet& set_of(std::size_t n) {
  std::unique_ptr<KeywordSet>& set = sets()[n];
  if (!set) {
    set = std::make_unique<KeywordSet>("", keyword_patterns(n));
    set->check("");
  }
  return *set;
}

void first_check(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<std::string> patterns = keyword_patterns(n);
  // Process-wide tables are built by the first set; not counted here.
  KeywordSet("", {"\\bwarm\\b"}).check("warm");
  for (auto _ : state) {
    sets().erase(n);
    const std::int64_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto set = std::make_unique<KeywordSet>("", patterns);
    benchmark::DoNotOptimize(set->check("a first message"));
    state.counters["cpu_seconds"] = thread_cpu_seconds() - cpu_start;
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    state.counters["seconds"] = took.count();
    state.counters["kept_bytes"] = static_cast<double>(heap_in_use() - before);
    state.counters["bytes_per_keyword"] =
        static_cast<double>(heap_in_use() - before) / static_cast<double>(n);
    sets()[n] = std::move(set);
  }
}

std::unique_ptr<RE2::Set> re2_set(const std::vector<std::string>& patterns,
                                  benchmark::State& state) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(RE2_SET_MAX_MEM);
  auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
  for (const std::string& p : patterns) {
    std::string error;
    if (set->Add(p, &error) < 0) state.SkipWithError(error.c_str());
  }
  if (!set->Compile()) state.SkipWithError("RE2::Set compile failed");
  return set;
}

void re2_set_compile(benchmark::State& state) {
  const std::vector<std::string> patterns =
      keyword_patterns(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    const std::int64_t before = heap_in_use();
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto set = re2_set(patterns, state);
    benchmark::DoNotOptimize(set->Match("a first message", nullptr));
    state.counters["cpu_seconds"] = thread_cpu_seconds() - cpu_start;
    const std::chrono::duration<double> took =
        std::chrono::steady_clock::now() - start;
    state.counters["seconds"] = took.count();
    state.counters["kept_bytes"] = static_cast<double>(heap_in_use() - before);
  }
}

void check_loop(benchmark::State& state, const KeywordSet& set,
                const std::vector<std::string>& texts) {
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched += set.check(texts[i]).kind == CheckResult::Kind::Match;
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
}

void scale_library(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  check_loop(state, set_of(static_cast<std::size_t>(state.range(0))), texts);
}

void scale_re2_set(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  const auto set = re2_set(
      keyword_patterns(static_cast<std::size_t>(state.range(0))), state);
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched += set->Match(texts[i], nullptr);
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
}

void mixed(benchmark::State& state, const std::string& lang) {
  static const KeywordSet SET("", mixed_patterns());
  check_loop(state, SET, messages(lang));
}

// Many sets of one keyword each, as a server with many small sets keeps
// them: counters give the bytes kept per set.
void one_keyword_sets(benchmark::State& state) {
  const std::vector<std::string> words = keyword_texts(2000);
  for (auto _ : state) {
    std::vector<std::unique_ptr<KeywordSet>> kept;
    kept.reserve(words.size());
    // Process-wide tables are built by the first set; not counted here.
    KeywordSet("", {"\\bwarm\\b"}).check("warm");
    const std::int64_t before = heap_in_use();
    for (const std::string& w : words) {
      kept.push_back(std::make_unique<KeywordSet>(
          "", std::vector<std::string>{
                  "\\b" + vurn::test_support::escape_pattern(w) + "\\b"}));
      benchmark::DoNotOptimize(kept.back()->check("a first message"));
    }
    state.counters["bytes_per_set"] =
        static_cast<double>(heap_in_use() - before) /
        static_cast<double>(words.size());
  }
}

// Messages of one language joined with spaces into texts of about 1 KB.
std::vector<std::string> kilobyte_texts(const std::string& lang) {
  std::vector<std::string> out;
  std::string text;
  for (const std::string& m : messages(lang)) {
    text += m;
    text += ' ';
    if (text.size() >= 1024) out.push_back(std::move(text)), text.clear();
  }
  return out;
}

void kilobyte(benchmark::State& state, const std::string& lang) {
  check_loop(state, set_of(static_cast<std::size_t>(state.range(0))),
             kilobyte_texts(lang));
}

void sizes(benchmark::internal::Benchmark* b, std::int64_t largest) {
  for (const std::int64_t n : {500, 2666, 10000, 50000, 1000000}) {
    if (n <= largest) b->Arg(n);
  }
}

}  // namespace

BENCHMARK(first_check)->Apply([](auto* b) {
                        sizes(b, 1000000);
                      }) -> Iterations(1) -> Unit(benchmark::kMillisecond);
BENCHMARK(one_keyword_sets)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(re2_set_compile)->Apply([](auto* b) {
                            sizes(b, RE2_SET_LARGEST);
                          }) -> Iterations(1) -> Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scale_library, en, "en")->Apply([](auto* b) {
  sizes(b, 1000000);
});
BENCHMARK_CAPTURE(scale_re2_set, en, "en")->Apply([](auto* b) {
  sizes(b, RE2_SET_LARGEST);
});
BENCHMARK_CAPTURE(scale_library, ru, "ru")->Apply([](auto* b) {
  sizes(b, 1000000);
});
BENCHMARK_CAPTURE(scale_re2_set, ru, "ru")->Apply([](auto* b) {
  sizes(b, RE2_SET_LARGEST);
});
BENCHMARK_CAPTURE(scale_library, zh, "zh")->Apply([](auto* b) {
  sizes(b, 1000000);
});
BENCHMARK_CAPTURE(scale_re2_set, zh, "zh")->Apply([](auto* b) {
  sizes(b, RE2_SET_LARGEST);
});
BENCHMARK_CAPTURE(mixed, en, "en");
BENCHMARK_CAPTURE(mixed, ru, "ru");
BENCHMARK_CAPTURE(mixed, zh, "zh");
BENCHMARK_CAPTURE(kilobyte, en, "en")->Arg(1000000);
BENCHMARK_CAPTURE(kilobyte, ru, "ru")->Arg(1000000);
BENCHMARK_CAPTURE(kilobyte, zh, "zh")->Arg(1000000);

BENCHMARK_MAIN();
