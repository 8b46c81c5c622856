// The cost per byte of text of keyword shapes written to make a check slow,
// through a KeywordSet as a host sees it: one keyword with a long counted
// repetition, thousands of keywords that are not plain literals, and a
// span search over a long run of letters. For each shape and text size
// (1 KiB, 64 KiB, 1 MiB):
// - match/SHAPE/SIZE: check();
// - find/SHAPE/SIZE: find(), which also names the keyword and its span.
// Every set is compiled, and checked once, before the timed loop: the rows
// are the cost of the checks after the first. The counter ns_per_byte is
// CPU time of this thread per text byte; "matched" counts the timed checks
// that answered Match. Rows of 64 KiB and 1 MiB run a fixed few iterations,
// since a slow shape takes seconds per check.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/thread_cpu.h"
#include "regex/sets/keyword_set.h"
#include "tests/support/word_lists.h"

namespace {

using vurn::bench::thread_cpu_seconds;
using vurn::regex::CheckResult;
using vurn::regex::KeywordSet;

// `unit` repeated to at least `bytes`, then cut back to `bytes` at a
// character boundary.
std::string repeat_to(const std::string& unit, std::size_t bytes) {
  std::string text;
  while (text.size() < bytes) text += unit;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
    --end;
  }
  text.resize(end);
  return text;
}

std::string english_lines() {
  std::string lines;
  for (const std::string& m : vurn::test_support::messages("en")) {
    lines += m;
    lines += '\n';
  }
  return lines;
}

struct Shape {
  std::string name;
  std::function<std::vector<std::string>()> keywords;
  std::function<std::string()> text_unit;
};

std::vector<std::string> numbered(std::size_t count,
                                  const std::function<std::string(int)>& make) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(make(static_cast<int>(i)));
  return out;
}

// Letters and digits at random, with a "!" after a digit every 1,000
// characters: candidates for the patterns' end that never match.
std::string mixed_letters_and_digits() {
  std::string unit;
  std::uint32_t seed = 2024;
  for (int k = 0; k < 4099; ++k) {
    seed = seed * 1103515245 + 12345;
    unit += (seed >> 16) % 2 == 0 ? 'a' : '1';
    if (k % 1000 == 999) unit += "1!";
  }
  return unit;
}

std::vector<Shape> shapes() {
  const auto one = [](const char* pattern) {
    return [pattern] { return std::vector<std::string>{pattern}; };
  };
  const auto as = [] { return std::string("a"); };
  const auto english = [] { return english_lines(); };
  return {
      {"az1_1000_Z", one("[a-z]{1,1000}Z"), as},
      // The same keyword on a text that holds Z, never after a letter: no
      // factor rules the keyword out, and the engines must read it all.
      {"az1_1000_Z_present", one("[a-z]{1,1000}Z"),
       [] { return std::string(2000, 'a') + " Z"; }},
      // Inside the keyword, the repetition cannot be cut to one copy: every
      // q starts a count of its own.
      {"q_az1_1000_Z_present", one("q[a-z]{1,1000}Z"),
       [] {
         // q at irregular places, so the counts under way never repeat.
         std::string unit;
         std::uint32_t state = 12345;
         for (int i = 0; i < 4000; ++i) {
           state = state * 1103515245 + 12345;
           unit += (state >> 16) % 7 == 0 ? 'q' : 'a';
         }
         return unit + " Z";
       }},
      // Not classes alone: the bit-parallel search does not take it.
      {"q_ab_or_c_1_500_Z_present", one("q(?:ab|c){1,500}Z"),
       [] {
         std::string unit;
         std::uint32_t state = 12345;
         for (int i = 0; i < 2000; ++i) {
           state = state * 1103515245 + 12345;
           const std::uint32_t pick = (state >> 16) % 7;
           unit += pick == 0 ? "q" : pick < 4 ? "ab" : "c";
         }
         return unit + " Z";
       }},
      {"dot1_1000_Z", one(".{1,1000}Z"), as},
      {"word1000_Z", one("\\w{1000}Z"), as},
      {"word0_1000_digit", one("\\w{0,1000}\\d"), as},
      {"word1_1000_end", one("\\w{1,1000}$"), as},
      {"words1_9_wN_x2000",
       [] {
         return numbered(2000, [](int i) {
           return "(?:\\w+\\s+){1,9}w" + std::to_string(i);
         });
       },
       english},
      {"bounds_mixed_x10000",
       [] {
         return numbered(10000, [](int i) {
           return i % 2 == 0 ? "\\b[a-z]{2,8}" + std::to_string(i) + "\\B"
                             : "\\B[a-z]{2,8}" + std::to_string(i) + "\\b";
         });
       },
       english},
      {"aa_B_digitN_x100",
       [] {
         return numbered(
             100, [](int i) { return "aa\\B[0-9]" + std::to_string(i); });
       },
       as},
      {"aa_B_digitN_x3000",
       [] {
         return numbered(
             3000, [](int i) { return "aa\\B[0-9]" + std::to_string(i); });
       },
       as},
      {"letters_n_digits2_emoji_x200",
       [] {
         return numbered(200, [](int i) {
           return "\\pL{" + std::to_string(i + 1) + "}\\d{2}\xF0\x9F\x98\x80";
         });
       },
       english},
      {"greek_i_cyrillic_j_bang_x300",
       [] {
         return numbered(300, [](int k) {
           return "\\p{Greek}{" + std::to_string(k / 15 + 1) +
                  "}\\p{Cyrillic}{" + std::to_string(k % 15 + 1) + "}!";
         });
       },
       [] {
         return std::string(
             "\xCE\xB1\xCE\xB2\xCE\xB3\xCE\xB4 "    // αβγδ
             "\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3 ");  // абвг
       }},
      // Which of the last 500 characters are letters: more sets of live
      // threads than the DFA's cache holds, so the PikeVM runs it.
      {"letter_mixed500_B_bang", one("\\pL[\\pL\\d]{500}\\B!"),
       mixed_letters_and_digits},
      // The same with a piece longer than one character: not linear.
      {"letter_or_digits300_B_bang", one("\\pL(?:\\pL|\\d\\d){300}\\B!"),
       mixed_letters_and_digits},
      {"letters1_200_boundary", one("\\pL{1,200}\\b"),
       [] { return std::string("\xC3\xA9"); }},  // é
  };
}

void run(benchmark::State& state, const Shape& shape, std::size_t bytes,
         bool find) {
  const KeywordSet set("", shape.keywords());
  const std::string text = repeat_to(shape.text_unit(), bytes);
  vurn::regex::Span span{0, 0};
  // Compiles the set and pays for whatever a first check builds.
  if (set.prepare()) {
    state.SkipWithError("the set does not compile");
    return;
  }
  find ? set.find(text, span) : set.check(text);
  std::int64_t matched = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    const CheckResult r = find ? set.find(text, span) : set.check(text);
    cpu += thread_cpu_seconds() - start;
    matched += r.kind == CheckResult::Kind::Match ? 1 : 0;
  }
  const auto total = static_cast<double>(text.size()) *
                     static_cast<double>(state.iterations());
  state.counters["ns_per_byte"] = cpu * 1e9 / total;
  state.counters["matched"] = static_cast<double>(matched);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  static const std::vector<Shape> all = shapes();
  for (const Shape& shape : all) {
    for (const auto& [label, bytes] :
         {std::pair<const char*, std::size_t>{"1k", 1024},
          {"64k", 64 * 1024},
          {"1m", 1024 * 1024}}) {
      for (const bool find : {false, true}) {
        const std::string name =
            std::string(find ? "find/" : "match/") + shape.name + "/" + label;
        auto* b =
            benchmark::RegisterBenchmark(name.c_str(), run, shape, bytes, find);
        b->Unit(benchmark::kMillisecond);
        if (bytes > 1024) b->Iterations(bytes > 64 * 1024 ? 1 : 3);
      }
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
