// The library's own work per check, apart from the search: a warm check
// through the C++ entry point, the C entry point, the checker, and a checker
// object through its C++ and C calls (log sink silent), against the
// same set's search alone (KeywordSet::check), on the same short English
// messages in the same order. The difference of an entry's time and the
// search's is what the library adds to every call: argument checks, the
// cache key, the thread's view of the cache, the clock read, the last-failure
// bookkeeping. allocations_per_check counts every operator new of the timed
// loop, divided by its checks. BM_PerCallWork takes the same difference
// within one loop (per_call_ns), for a machine that other work disturbs.
//
// The entry points use the process-wide checker, so the set comes from a
// scripted service on 127.0.0.1 (one exchange each for it and the checker
// object, before any timing). Every
// word list (2,666 patterns) with a preprocess pattern of zero-width
// characters, as in parallel_benchmark.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "keywords/vurn_keywords.h"
#include "regex/sets/keyword_set.h"
#include "scripted_server.h"
#include "tests/support/string_body.h"
#include "tests/support/word_lists.h"
#include "vurn/checker.h"
#include "vurn/keywords.h"
#include "vurn/keywords_c.h"

namespace {

std::atomic<std::uint64_t> ALLOCATIONS{0};

}  // namespace

// Counting every allocation of the program; the benchmarks run on one
// thread, so a relaxed counter costs a few nanoseconds per allocation.
void* operator new(std::size_t size) {
  ALLOCATIONS.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::with_length;

constexpr const char* FILTER = "bench";
constexpr const char* PREPROCESS = "[\\x{200B}\\x{200C}\\x{200D}]";

std::string document() {
  nlohmann::json doc;
  doc["regex"]["keywords"] = vurn::test_support::word_patterns();
  doc["regex"]["preprocess"] = PREPROCESS;
  return doc.dump();
}

struct Fixture {
  std::vector<std::string> texts = vurn::test_support::messages("en");
  std::string body = document();
  // The same patterns, searched directly.
  vurn::regex::KeywordSet set{PREPROCESS, vurn::test_support::word_patterns()};
  std::unique_ptr<vurn::keywords::VurnKeywords> checker;
  std::optional<vurn::Checker> object;      // a checker object on the service
  vurn_keywords_checker* handle = nullptr;  // the same through C
};

Fixture& fixture() {
  static Fixture* const made = [] {
    auto* f = new Fixture;
    vurn::keywords::Environment env;
    env.fetch = [body = f->body](const vurn::http::Request&) {
      return vurn::http::Outcome(vurn::test_support::answer_with_body(body));
    };
    env.write_stderr = [](std::string_view) {};
    env.write_stdout = [](std::string_view) {};
    f->checker = std::make_unique<vurn::keywords::VurnKeywords>(
        "https://bench.test/keywords", env);
    // Every part compiled and warm before any timing.
    if (f->set.prepare().has_value()) std::abort();
    if (!f->checker->preload(FILTER, std::nullopt).has_value()) std::abort();
    const vurn::test_support::Step step{
        expected_get("/keywords?filter=bench"),
        {with_length("HTTP/1.1 200 OK\r\n"
                     "Cache-Control: max-age=86400\r\n",
                     f->body)}};
    ScriptedServer service({step, step, step});
    const std::string url =
        "http://127.0.0.1:" + std::to_string(service.port()) + "/keywords";
    ::setenv("VURN_KEYWORDS_URL", url.c_str(), 1);
    ::unsetenv("VURN_KEYWORDS_AUTH");
    vurn::CheckerOptions options;
    options.url = url;
    options.log = vurn::LogSink{};
    f->object.emplace(vurn::Checker::create(options).value());
    vurn_keywords_options* c_options = c_vurn_keywords_options_new();
    c_vurn_keywords_options_set_url(c_options, url.c_str());
    c_vurn_keywords_options_set_log_sink(c_options, nullptr, nullptr);
    f->handle = c_vurn_keywords_checker_new(c_options, nullptr, 0);
    c_vurn_keywords_options_free(c_options);
    if (!vurn_keywords_preload(FILTER, std::nullopt).has_value() ||
        !f->object->preload(FILTER, nullptr).has_value() ||
        c_vurn_keywords_checker_preload(f->handle, FILTER, nullptr, nullptr,
                                        0) != 0 ||
        !service.finish().empty()) {
      std::abort();
    }
    return f;
  }();
  return *made;
}

// Runs `check(text)` over the messages in turn; counts matches and
// allocations.
void run(benchmark::State& state, bool (*check)(const std::string&)) {
  Fixture& f = fixture();
  std::size_t i = 0, matched = 0;
  const std::uint64_t before = ALLOCATIONS.load(std::memory_order_relaxed);
  for (auto _ : state) {
    matched += check(f.texts[i++ % f.texts.size()]);
  }
  const std::uint64_t allocations =
      ALLOCATIONS.load(std::memory_order_relaxed) - before;
  const double checks = static_cast<double>(state.iterations());
  state.counters["allocations_per_check"] =
      static_cast<double>(allocations) / checks;
  state.counters["matched_share"] = static_cast<double>(matched) / checks;
  state.SetItemsProcessed(state.iterations());
}

// One check of `text` each way; true when it matched.
bool search_only(const std::string& text) {
  return fixture().set.check(text).kind ==
         vurn::regex::CheckResult::Kind::Match;
}

bool through_checker(const std::string& text) {
  const VurnResult<bool> r =
      fixture().checker->verify(text, FILTER, std::nullopt);
  return r.has_value() && r.value();
}

bool through_cxx_entry(const std::string& text) {
  const VurnResult<bool> r = vurn_keywords_match(text, FILTER, std::nullopt);
  return r.has_value() && r.value();
}

bool through_c_entry(const std::string& text) {
  return c_vurn_keywords_match(text.c_str(), FILTER, nullptr) == 1;
}

bool through_object(const std::string& text) {
  const vurn::CheckerResult<bool> r =
      fixture().object->match(text, FILTER, nullptr);
  return r.has_value() && r.value();
}

bool through_c_object(const std::string& text) {
  char error[128];
  return c_vurn_keywords_checker_match(fixture().handle, text.data(),
                                       text.size(), FILTER, nullptr, error,
                                       sizeof error) == 1;
}

using Check = bool (*)(const std::string&);

void BM_Check(benchmark::State& state, Check check) { run(state, check); }
BENCHMARK_CAPTURE(BM_Check, search_only, search_only);
BENCHMARK_CAPTURE(BM_Check, checker, through_checker);
BENCHMARK_CAPTURE(BM_Check, cxx_entry, through_cxx_entry);
BENCHMARK_CAPTURE(BM_Check, c_entry, through_c_entry);
BENCHMARK_CAPTURE(BM_Check, object, through_object);
BENCHMARK_CAPTURE(BM_Check, c_object, through_c_object);

// The same difference taken in one loop: each message is checked by `check`
// and by the search alone, in turn first, each call timed on its own;
// per_call_ns is the difference of the two medians. A call during which the
// thread was put aside shows as an outlier that the median ignores, so on a
// busy machine this holds up better than the difference of two separate
// runs. The timing itself adds the same to both.
void BM_PerCallWork(benchmark::State& state, Check check) {
  using Clock = std::chrono::steady_clock;
  Fixture& f = fixture();
  std::vector<std::int64_t> with_call, search;
  with_call.reserve(static_cast<std::size_t>(state.max_iterations));
  search.reserve(static_cast<std::size_t>(state.max_iterations));
  std::size_t i = 0;
  for (auto _ : state) {
    const std::string& text = f.texts[i % f.texts.size()];
    const bool call_first = (i++ & 1) == 0;
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(call_first ? check(text) : search_only(text));
    const Clock::time_point middle = Clock::now();
    benchmark::DoNotOptimize(call_first ? search_only(text) : check(text));
    const Clock::time_point end = Clock::now();
    const std::int64_t first = (middle - start).count();
    const std::int64_t second = (end - middle).count();
    with_call.push_back(call_first ? first : second);
    search.push_back(call_first ? second : first);
  }
  auto median_ns = [](std::vector<std::int64_t>& samples) {
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2,
                     samples.end());
    const std::chrono::duration<double, std::nano> median =
        Clock::duration(samples[samples.size() / 2]);
    return median.count();
  };
  const double call_ns = median_ns(with_call);
  const double search_ns = median_ns(search);
  state.counters["call_ns"] = call_ns;
  state.counters["search_ns"] = search_ns;
  state.counters["per_call_ns"] = call_ns - search_ns;
}
BENCHMARK_CAPTURE(BM_PerCallWork, checker, through_checker);
BENCHMARK_CAPTURE(BM_PerCallWork, cxx_entry, through_cxx_entry);
BENCHMARK_CAPTURE(BM_PerCallWork, c_entry, through_c_entry);
BENCHMARK_CAPTURE(BM_PerCallWork, object, through_object);
BENCHMARK_CAPTURE(BM_PerCallWork, c_object, through_c_object);

}  // namespace

BENCHMARK_MAIN();
