// Reading a 1 MB keyword-set document of 10,000 patterns, made from real
// message text (tests/data/bench/texts-*.txt), with our reader and, on the
// same bytes in the same run, with nlohmann-json: once parsing to its tree
// only, once also copying the records out, which is the work our reader does.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>
#include <vector>

#include "keywords/keywords_document.h"

namespace {

using vurn::keywords::ApiResponse;
using vurn::keywords::Keywords;

// The service block below writes its count as the literal 10000, so the two change together.
constexpr std::size_t PATTERNS = 10000;

// Returns the file's lines without their newlines; a file that cannot be opened ends the whole
// process before any benchmark is timed.
std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot open " << path << "\n";
    std::exit(1);
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A pattern from one message: its first words, regex-escaped, case
// folded and between word boundaries, as a keyword service would serve.
std::string pattern_from(const std::string& line) {
  std::string words;
  std::size_t end = 0;
  // Steps end from space to space until it reaches 110 or the line's end, and the text before end
  // is kept: "hello world foo" gives end 5, then 11, then 15, which is the whole line; a longer
  // line is cut at its first space at or after index 110.
  while (end < line.size() && end < 110) {
    const std::size_t space = line.find(' ', end + 1);
    end = space == std::string::npos ? line.size() : space;
  }
  for (const char c : line.substr(0, end)) {
    // Each of these metacharacters gets a backslash, so "a.b" becomes a\.b and matches only a
    // literal dot.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) {
      words.push_back('\\');
    }
    words.push_back(c);
  }
  return "(?i)\\b(?:" + words + ")\\b";
}

void append_json_string(std::string& out, const std::string& text) {
  out.push_back('"');
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    // The cast keeps UTF-8 bytes, which are negative as char, out of this test; a tab or other
    // control byte is written as the escape for a space, so both readers decode it to a space.
    if (static_cast<unsigned char>(c) < 0x20) {
      out += "\\u0020";
      continue;
    }
    out.push_back(c);
  }
  out.push_back('"');
}

const std::string& document() {
  // Built on the first call and then shared by all three benchmarks; each calls document() before
  // its timed loop, so reading the files and the check below are not timed.
  static const std::string text = [] {
    const std::string dir = VURN_DATA_DIR "/bench/";
    const std::vector<std::string> en = read_lines(dir + "texts-en.txt");
    const std::vector<std::string> de = read_lines(dir + "texts-de.txt");
    std::string out = "{\"regex\": {\"keywords\": [\n";
    for (std::size_t i = 0; i < PATTERNS; ++i) {
      const auto& lines = i % 2 == 0 ? en : de;
      if (i > 0) out += ",\n";
      out += "  ";
      append_json_string(out, pattern_from(lines[(i * 7) % lines.size()]));
    }
    // The C++ literal puts \\p into the JSON, which decodes to a single backslash, so the
    // preprocess pattern read back is [\p{P}\s]+.
    out += "\n], \"preprocess\": \"[\\\\p{P}\\\\s]+\"},\n";
    out +=
        " \"service\": {\"generated\": \"2026-12-13T01:00:00Z\", \"count\": "
        "10000}}\n";
    return out;
  }();
  // Both readers must see the same records, or the comparison means nothing.
  static const bool checked = [] {
    const auto ours = vurn::keywords::read_api_response(text);
    const auto tree = nlohmann::json::parse(text);
    const ApiResponse theirs{
        Keywords{tree["regex"]["keywords"].get<std::vector<std::string>>(),
                 tree["regex"]["preprocess"].get<std::string>()}};
    // A rejected document or any differing record ends the process on the first call, so no row is
    // ever timed on bytes the two readers disagree on.
    if (!std::holds_alternative<ApiResponse>(ours) ||
        !(std::get<ApiResponse>(ours) == theirs)) {
      std::cerr << "the readers disagree on the document\n";
      std::exit(1);
    }
    return true;
  }();
  (void)checked;
  return text;
}

void BM_ReadApiResponse(benchmark::State& state) {
  const std::string& body = document();
  for (auto _ : state) {
    auto result = vurn::keywords::read_api_response(body);
    if (!std::holds_alternative<ApiResponse>(result)) {
      state.SkipWithError("document rejected");
      return;
    }
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadApiResponse)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& body = document();
  for (auto _ : state) {
    auto tree = nlohmann::json::parse(body);
    benchmark::DoNotOptimize(tree);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);

void BM_NlohmannParseAndExtract(benchmark::State& state) {
  const std::string& body = document();
  for (auto _ : state) {
    const auto tree = nlohmann::json::parse(body);
    const auto& regex = tree.at("regex");
    // Copies the keyword strings and the preprocess pattern out of the tree into the same
    // ApiResponse that read_api_response yields, so this row does the reader's whole work.
    ApiResponse response{
        Keywords{regex.at("keywords").get<std::vector<std::string>>(),
                 regex.at("preprocess").get<std::string>()}};
    benchmark::DoNotOptimize(response);
  }
  state.SetBytesProcessed(
      static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_NlohmannParseAndExtract)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
