// Keyword-set matching speed on realistic data: every word list of
// tests/data/bench together (2,666 words, escaped, as (?i)\bWORD\b) against
// 3,000 messages per language. Compares the warm KeywordSet (compiled once,
// exact Unicode word boundaries) with compiling at every check, and with
// RE2::Set running the same patterns with RE2's own ASCII-only \b (wrong on
// non-ASCII text, but the speed to beat). The "matched" counter shows how
// many messages each variant flags.
#include <benchmark/benchmark.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "regex/keyword_set.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The strings of a JSON array of plain strings (the word lists hold no
// escapes).
std::vector<std::string> json_strings(const std::string& doc) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while ((pos = doc.find('"', pos)) != std::string::npos) {
    const std::size_t end = doc.find('"', pos + 1);
    out.push_back(doc.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  return out;
}

std::string escape(const std::string& word) {
  std::string out;
  for (char c : word) {
    if (std::string_view("\\.+*?()|[]{}^$#&-~").find(c) !=
        std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

const std::vector<std::string>& patterns() {
  static const std::vector<std::string> PATTERNS = [] {
    static const char* const LISTS[] = {"ar",
                                        "cs",
                                        "da",
                                        "de",
                                        "en",
                                        "eo",
                                        "es",
                                        "fa",
                                        "fi",
                                        "fil",
                                        "fr-CA-u-sd-caqc",
                                        "fr",
                                        "hi",
                                        "hu",
                                        "it",
                                        "ja",
                                        "kab",
                                        "ko",
                                        "nl",
                                        "no",
                                        "pl",
                                        "pt",
                                        "ru",
                                        "sv",
                                        "th",
                                        "tlh",
                                        "tr",
                                        "zh"};
    std::vector<std::string> out;
    for (const char* list : LISTS) {
      const std::string doc = read_file(std::string(VURN_DATA_DIR) +
                                        "/bench/wordlists/" + list + ".json");
      for (const std::string& word : json_strings(doc)) {
        out.push_back("(?i)\\b" + escape(word) + "\\b");
      }
    }
    return out;
  }();
  return PATTERNS;
}

std::vector<std::string> messages(const std::string& lang) {
  std::vector<std::string> out;
  std::istringstream in(
      read_file(std::string(VURN_DATA_DIR) + "/bench/texts-" + lang + ".txt"));
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

void warm(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  const vurn::regex::KeywordSet set("", patterns());
  set.check("");  // compile outside the timed loop
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    const auto result = set.check(texts[i]);
    matched += result.kind == vurn::regex::CheckResult::Kind::Match;
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

void compile_every_check(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  std::size_t i = 0;
  for (auto _ : state) {
    const vurn::regex::KeywordSet set("", patterns());
    benchmark::DoNotOptimize(set.check(texts[i]));
    if (++i == texts.size()) i = 0;
  }
  state.SetItemsProcessed(state.iterations());
}

void re2_set_ascii(benchmark::State& state, const std::string& lang) {
  const std::vector<std::string> texts = messages(lang);
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(64 << 20);
  RE2::Set set(options, RE2::UNANCHORED);
  for (const std::string& p : patterns()) {
    std::string error;
    if (set.Add(p, &error) < 0) state.SkipWithError(error.c_str());
  }
  if (!set.Compile()) state.SkipWithError("RE2::Set compile failed");
  std::size_t i = 0;
  std::int64_t matched = 0;
  for (auto _ : state) {
    matched += set.Match(texts[i], nullptr);
    if (++i == texts.size()) i = 0;
  }
  state.counters["matched_per_3000"] = static_cast<double>(matched) * 3000.0 /
                                       static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK_CAPTURE(warm, en, "en");
BENCHMARK_CAPTURE(warm, de, "de");
BENCHMARK_CAPTURE(warm, ru, "ru");
BENCHMARK_CAPTURE(warm, zh, "zh");
BENCHMARK_CAPTURE(re2_set_ascii, en, "en");
BENCHMARK_CAPTURE(re2_set_ascii, de, "de");
BENCHMARK_CAPTURE(re2_set_ascii, ru, "ru");
BENCHMARK_CAPTURE(re2_set_ascii, zh, "zh");
BENCHMARK_CAPTURE(compile_every_check, en, "en")->Iterations(5);
BENCHMARK_CAPTURE(compile_every_check, ru, "ru")->Iterations(5);

BENCHMARK_MAIN();
