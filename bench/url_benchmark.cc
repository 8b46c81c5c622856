// URL parsing speed over the web-platform-tests inputs (every case of
// tests/data/url/urltestdata.json, with its base where it has one), and for
// the two URLs the keyword exchange parses: the endpoint and a redirect
// target. The endpoint is parsed once per refresh, so these figures are for
// information.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<vurn::url::Url> base;
};

std::vector<Input> load_inputs() {
  std::vector<Input> inputs;
  std::ifstream in(std::string(VURN_DATA_DIR) + "/url/urltestdata.json",
                   std::ios::binary);
  const nlohmann::json cases =
      nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
  if (!cases.is_array()) return inputs;
  for (const nlohmann::json& c : cases) {
    if (!c.is_object() || !c.contains("input")) continue;
    Input input{c["input"].get<std::string>(), std::nullopt};
    if (c.contains("base") && c["base"].is_string()) {
      input.base = vurn::url::parse(c["base"].get<std::string>());
    }
    inputs.push_back(std::move(input));
  }
  return inputs;
}

void BM_ParseWptInputs(benchmark::State& state) {
  const std::vector<Input> inputs = load_inputs();
  if (inputs.empty()) {
    state.SkipWithError("urltestdata.json not readable");
    return;
  }
  for (auto _ : state) {
    for (const Input& input : inputs) {
      auto url =
          vurn::url::parse(input.text, input.base ? &*input.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<std::int64_t>(inputs.size()));
  // Seconds per URL, shown with an SI prefix ("250n" is 250 ns).
  state.counters["per_url"] =
      benchmark::Counter(static_cast<double>(inputs.size()),
                         benchmark::Counter::kIsIterationInvariantRate |
                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_ParseWptInputs);

void BM_EndpointWithQuery(benchmark::State& state) {
  for (auto _ : state) {
    auto url =
        vurn::url::parse("https://user:secret@keywords.example.com/keywords");
    url->append_query_parameter("filter", "chat messages");
    url->append_query_parameter("version", "2.1");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_EndpointWithQuery);

void BM_ResolveRedirect(benchmark::State& state) {
  const auto base = vurn::url::parse(
      "https://user:secret@keywords.example.com/keywords?filter=chat");
  for (auto _ : state) {
    auto url = vurn::url::parse("../v2/keywords?filter=chat&version=2", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ResolveRedirect);

void BM_InternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    auto url = vurn::url::parse(
        "https://b\xC3\xBC"
        "cher.example/keywords");
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_InternationalHost);

}  // namespace

BENCHMARK_MAIN();
