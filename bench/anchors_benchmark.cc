// The library beside RE2::Set and Hyperscan, in one process and one run, on
// the same keyword sets and the same texts:
// - chat/ENGINE/N/lang: chat messages of 90 to 136 bytes (English, Russian,
//   Chinese), cycled in file order, against sets of N (?i)\bWORD\b keywords
//   (the bench word lists, then word+suffix forms, then word pairs);
// - long/ENGINE/N/lang/BYTES: one text of 4 KiB, 64 KiB or 1 MiB made of
//   messages that no keyword of the set matches (per_byte);
// - mixed/ENGINE/lang: the 2,666 words plus the 20 patterns of
//   mixed-patterns.txt, on the chat messages;
// - long_mixed/ENGINE/lang/BYTES: the mixed set on texts that none of its
//   keywords matches;
// - late_hit/ENGINE/lang: the mixed set on 256 KiB of such text with " 123 "
//   put in at byte 9,000 (\d{3,} its only match), per check: what stopping
//   at the first match saves.
// ENGINE is `library` (c_vurn_keywords_match, the process-wide checker,
// each set served once by a scripted service on 127.0.0.1 and warm before
// any timing), `re2_set` (one RE2::Set of the set's patterns, stopping at
// the first match) or `hyperscan` (one block-mode database, UTF-8 with
// Unicode classes, stopping at the first match; one scratch per thread).
//
// The library's \b is the Unicode word boundary, RE2's the ASCII one. So
// that the three answer the same question, RE2 gets each keyword in the
// library's own RE2 lowering (a leading or trailing \b becomes a consuming
// Unicode class, which RE2 evaluates exactly on any text). Hyperscan has no
// \b with Unicode classes: it gets each word alone (caseless, the start of
// each match reported), and its match callback checks the characters
// around the match with the library's own word characters; the odd
// patterns of the mixed set get hand-written forms with consuming property
// classes (ODD_PATTERNS). Before any timing, every message and every long
// text is checked by all three; the program stops with the first
// disagreement it finds, so no figure compares different answers.
//
// Counters: per_check or per_byte (CPU seconds per message or per byte;
// the Time and CPU columns are per iteration), match_share (messages that
// matched), and for each set the memory it keeps: `library_bytes` the heap
// the checker kept after loading it (glibc's mallinfo2 before and after),
// `re2_bytes` the same around RE2::Set's compile and a first match,
// `hyperscan_bytes` the database and the scratch. compile_seconds is the
// wall time of loading (library: fetch, read and prepare) or compiling.
//
// Sets stop at 50,000 keywords. RE2::Set cannot hold the exact edges of
// more than a few thousand keywords (its instruction cap): from 10,000 on,
// its rows report an error and the agreement check compares the other two.
// Hyperscan's compile takes about 17 seconds at 50,000 and grows faster
// than the set; a set of 1,000,000 is a 40 MB document and minutes of
// compiling on a shared machine. The library alone at that size is in
// scale_benchmark.
#include <benchmark/benchmark.h>
#include <hs/hs.h>
#include <malloc.h>
#include <re2/re2.h>
#include <re2/set.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bench/large_sets.h"
#include "regex/engines/re2_lowering.h"
#include "regex/syntax/parser.h"
#include "regex/syntax/unicode_properties.h"
#include "scripted_server.h"
#include "tests/support/word_lists.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::with_length;

constexpr std::int64_t RE2_SET_MAX_MEM = std::int64_t{1} << 30;
constexpr std::size_t CHAT_SHORTEST = 90;
constexpr std::size_t CHAT_LONGEST = 136;
const char* const LANGUAGES[] = {"en", "ru", "zh"};
constexpr std::size_t SET_SIZES[] = {500, 2666, 10000, 50000};
constexpr std::size_t LONG_SET_SIZES[] = {500, 2666, 50000};
constexpr std::size_t LONG_BYTES[] = {4096, 65536, 1 << 20};
constexpr std::size_t LATE_HIT_BYTES = 256 * 1024;
constexpr std::size_t LATE_HIT_AT = 9000;

std::int64_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "anchors_benchmark: %s\n", what.c_str());
  std::exit(1);
}

// One scratch per thread, grown for every database it is used with.
thread_local hs_scratch_t* SCRATCH = nullptr;

// A keyword set, loaded into each engine.
struct Engines {
  std::string filter;
  std::vector<std::string> patterns;  // as the library gets them
  std::vector<std::string> words;     // the words of the word patterns
  std::unique_ptr<RE2::Set> re2;
  hs_database_t* hs = nullptr;
  std::vector<std::uint8_t> hs_needs;  // EdgeNeed bits of each pattern
  std::map<std::string, double> counters;
  // Texts of each language and size that no keyword of the set matches.
  std::map<std::string, std::map<std::size_t, std::string>> quiet;
  std::map<std::string, std::string> late_hit;  // per language

  bool library(const std::string& text) const {
    const std::int64_t r =
        c_vurn_keywords_match(text.c_str(), filter.c_str(), nullptr);
    if (r < 0) fail("library error " + std::to_string(r) + " on " + filter);
    return r == 1;
  }
  // Without an RE2::Set (too large to compile) it agrees with the library.
  bool re2_set(const std::string& text) const {
    return re2 ? re2->Match(text, nullptr) : library(text);
  }
  bool hyperscan(const std::string& text) const;
};

// The RE2 text that matches somewhere in a text exactly when `pattern`
// does in the library: its keyword forms, edges as consuming classes.
std::string re2_text(const std::string& pattern) {
  auto parsed = vurn::regex::parse(pattern);
  if (!std::holds_alternative<vurn::regex::Node>(parsed)) {
    fail("pattern does not parse: " + pattern);
  }
  std::string out;
  for (const vurn::regex::KeywordForm& form :
       vurn::regex::keyword_forms(std::get<vurn::regex::Node>(parsed))) {
    const std::optional<std::string> body = vurn::regex::to_re2(form.body);
    if (!body) fail("no RE2 form for " + pattern);
    if (!out.empty()) out += '|';
    out += "(?:";
    out += vurn::regex::edge_re2(form.lead, true);
    out += *body;
    out += vurn::regex::edge_re2(form.trail, false);
    out += ')';
  }
  return out;
}

std::unique_ptr<RE2::Set> build_re2(const std::vector<std::string>& patterns) {
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(RE2_SET_MAX_MEM);
  auto set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
  for (const std::string& p : patterns) {
    std::string error;
    if (set->Add(re2_text(p), &error) < 0) fail("RE2: " + error);
  }
  // Beyond a few thousand keywords the exact edges outgrow RE2's cap on
  // instructions (16 million): no RE2 figures for such a set.
  if (!set->Compile()) return nullptr;
  set->Match("warm", nullptr);
  return set;
}

// Hyperscan's forms of the library's word characters and word edges, for
// the odd patterns of the mixed set: its \b is not available with Unicode
// classes, so an edge is a consuming class, as in the RE2 lowering, written
// with properties (the lowering's code-point list is longer than Hyperscan
// takes). The library's word characters are Alphabetic, marks, decimal
// digits, connector punctuation and the two joiners; \p{L}\p{Nl} plus the
// circled letters stand for Alphabetic (the rest of it is marks).
#define HS_WORD \
  "\\p{L}\\p{M}\\p{Nd}\\p{Pc}\\p{Nl}\\x{24B6}-\\x{24E9}\\x{200C}\\x{200D}"
const char* const HS_WORD_CLASS = "[" HS_WORD "]";
const char* const HS_LEAD = "(?:^|[^" HS_WORD "])";
const char* const HS_TRAIL = "(?:[^" HS_WORD "]|\\z)";
#undef HS_WORD

// The odd patterns of mixed-patterns.txt, each with its Hyperscan form (the
// edges and \w as above; interior boundaries that always hold dropped).
struct OddPattern {
  const char* library;
  const char* hyperscan;
};
const OddPattern ODD_PATTERNS[] = {
    {R"((?i)\b(?:buy|cheap|discount)\s+(?:viagra|cialis|pills)\b)",
     R"((?i)LEAD(?:buy|cheap|discount)\s+(?:viagra|cialis|pills)TRAIL)"},
    {R"(\d{3,})", R"(\d{3,})"},
    {R"(\w+@\w+\.com)", R"(WORD+@WORD+\.com)"},
    {R"((?i)fr[e3]{2}\s*m[o0]n[e3]y)", R"((?i)fr[e3]{2}\s*m[o0]n[e3]y)"},
    {R"((?i)\bfree\b \bmoney\b)", R"((?i)LEADfree moneyTRAIL)"},
    {R"((?i)\b(?:https?://|www\.)[a-z0-9.-]+\.(?:ru|cn|xyz|top)\b)",
     R"((?i)LEAD(?:https?://|www\.)[a-z0-9.-]+\.(?:ru|cn|xyz|top)TRAIL)"},
    {R"((?i)\bc[a@]sh\s*app\b)", R"((?i)LEADc[a@]sh\s*appTRAIL)"},
    {R"((?i)(?:whats\s*app|telegram)\s*[:@]?\s*\+?\d[\d\s-]{7,})",
     R"((?i)(?:whats\s*app|telegram)\s*[:@]?\s*\+?\d[\d\s-]{7,})"},
    {R"((?i)\bk[i1!]ll\s+(?:yo)?u(?:rself)?\b)",
     R"((?i)LEADk[i1!]ll\s+(?:yo)?u(?:rself)?TRAIL)"},
    {R"((?i)\bn[i1!|]gg(?:a|er|3r)s?\b)",
     R"((?i)LEADn[i1!|]gg(?:a|er|3r)s?TRAIL)"},
    {R"((?i)\bs[e3]x{1,3}y?\b)", R"((?i)LEADs[e3]x{1,3}y?TRAIL)"},
    {R"((?i)\bf+u+c+k+(?:ing|er|ed)?\b)",
     R"((?i)LEADf+u+c+k+(?:ing|er|ed)?TRAIL)"},
    {R"((?i)\bb[i1!]tch(?:es)?\b)", R"((?i)LEADb[i1!]tch(?:es)?TRAIL)"},
    {R"((?i)p[o0]rn(?:o|hub)?)", R"((?i)p[o0]rn(?:o|hub)?)"},
    {R"((?i)\bсука\b|\bбля(?:дь|ть)?\b)",
     R"((?i)LEADсукаTRAIL|LEADбля(?:дь|ть)?TRAIL)"},
    {R"((?i)\b(?:хуй|хуя|хуе)\w*)", R"((?i)LEAD(?:хуй|хуя|хуе)WORD*)"},
    {R"(操你妈|傻[逼屄B])", R"(操你妈|傻[逼屄B])"},
    {R"((?i)\bonly\s*fans\b)", R"((?i)LEADonly\s*fansTRAIL)"},
    {R"((?i)[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,})",
     R"((?i)[a-z0-9._%+-]+@[a-z0-9.-]+\.[a-z]{2,})"},
    {R"((?i)(?:\$|€|£)\s?\d+(?:[.,]\d{2})?\s*(?:per|a|/)\s*(?:day|hour|week))",
     R"((?i)(?:\$|€|£)\s?\d+(?:[.,]\d{2})?\s*(?:per|a|/)\s*(?:day|hour|week))"},
};

std::string replace_all(std::string text, const std::string& from,
                        const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// What a word pattern's match needs around it, beyond the word itself.
enum EdgeNeed : std::uint8_t {
  ANY = 0,             // an odd pattern: its match is the answer
  LEAD_NON_WORD = 1,   // the text's start or a non-word character before
  LEAD_WORD = 2,       // a word character before
  TRAIL_NON_WORD = 4,  // the text's end or a non-word character after
  TRAIL_WORD = 8,      // a word character after
};

// The Hyperscan text, flags and edge needs for `pattern`. A word pattern is
// its escaped word alone, caseless, with the start of each match reported:
// the scan's callback checks the edges with the library's word characters.
// (Edge classes inside the patterns cost Hyperscan's compiler about 60 ms
// per pattern, which rules out sets of thousands.) An odd pattern is its
// form in ODD_PATTERNS.
struct HyperscanForm {
  std::string text;
  unsigned flags = 0;
  std::uint8_t needs = ANY;
};

HyperscanForm hyperscan_form(const std::string& pattern,
                             const std::string* word) {
  const unsigned utf8 = HS_FLAG_UTF8 | HS_FLAG_UCP;
  if (word != nullptr) {
    auto parsed = vurn::regex::parse(pattern);
    const auto forms =
        vurn::regex::keyword_forms(std::get<vurn::regex::Node>(parsed));
    if (forms.size() != 1 || forms[0].lead == vurn::regex::Edge::Keep ||
        forms[0].trail == vurn::regex::Edge::Keep) {
      fail("no Hyperscan form for " + pattern);
    }
    const bool lead_word = forms[0].lead == vurn::regex::Edge::Word;
    const bool trail_word = forms[0].trail == vurn::regex::Edge::Word;
    return {
        vurn::test_support::escape_pattern(*word),
        utf8 | HS_FLAG_CASELESS | HS_FLAG_SOM_LEFTMOST,
        static_cast<std::uint8_t>((lead_word ? LEAD_WORD : LEAD_NON_WORD) |
                                  (trail_word ? TRAIL_WORD : TRAIL_NON_WORD))};
  }
  for (const OddPattern& odd : ODD_PATTERNS) {
    if (pattern == odd.library) {
      std::string text = replace_all(odd.hyperscan, "LEAD", HS_LEAD);
      text = replace_all(std::move(text), "TRAIL", HS_TRAIL);
      return {replace_all(std::move(text), "WORD", HS_WORD_CLASS),
              utf8 | HS_FLAG_SINGLEMATCH, ANY};
    }
  }
  fail("no Hyperscan form for " + pattern);
}

// Whether the character that ends just before `at` (or starts at `at`) is
// a word character of the library; false at the text's edge. `text` is
// valid UTF-8.
char32_t decode_at(const std::string& text, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(text[i]);
  };
  const unsigned char b0 = byte(at);
  if (b0 < 0x80) return b0;
  const int length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  char32_t c = b0 & (0x7F >> length);
  for (int i = 1; i < length; ++i) c = (c << 6) | (byte(at + i) & 0x3F);
  return c;
}

bool word_before(const std::string& text, std::size_t at) {
  if (at == 0) return false;
  std::size_t start = at - 1;
  while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return vurn::regex::is_word_char(decode_at(text, start));
}

bool word_after(const std::string& text, std::size_t at) {
  return at < text.size() && vurn::regex::is_word_char(decode_at(text, at));
}

bool Engines::hyperscan(const std::string& text) const {
  struct Scan {
    const std::string& text;
    const std::vector<std::uint8_t>& needs;
    bool matched = false;
  } scan{text, hs_needs};
  const hs_error_t r = hs_scan(
      hs, text.data(), static_cast<unsigned>(text.size()), 0, SCRATCH,
      [](unsigned id, unsigned long long from, unsigned long long to, unsigned,
         void* context) {
        Scan& s = *static_cast<Scan*>(context);
        const std::uint8_t need = s.needs[id];
        if (need != ANY) {
          const bool before = word_before(s.text, from);
          const bool after = word_after(s.text, to);
          if (before != ((need & LEAD_WORD) != 0)) return 0;
          if (after != ((need & TRAIL_WORD) != 0)) return 0;
        }
        s.matched = true;
        return 1;  // stop at the first match
      },
      &scan);
  if (r != HS_SUCCESS && r != HS_SCAN_TERMINATED) fail("hs_scan failed");
  return scan.matched;
}

// `words` names the word of each leading word pattern; `needs` gets each
// pattern's edge needs.
hs_database_t* build_hyperscan(const std::vector<std::string>& patterns,
                               const std::vector<std::string>& words,
                               std::vector<std::uint8_t>& needs) {
  std::vector<std::string> texts;
  std::vector<unsigned> flags, ids;
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    HyperscanForm form =
        hyperscan_form(patterns[i], i < words.size() ? &words[i] : nullptr);
    texts.push_back(std::move(form.text));
    flags.push_back(form.flags);
    needs.push_back(form.needs);
    ids.push_back(static_cast<unsigned>(i));
  }
  std::vector<const char*> pointers;
  for (const std::string& t : texts) pointers.push_back(t.c_str());
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_multi(pointers.data(), flags.data(), ids.data(),
                       static_cast<unsigned>(pointers.size()), HS_MODE_BLOCK,
                       nullptr, &db, &error) != HS_SUCCESS) {
    std::string message = "Hyperscan: ";
    message += error->message;
    if (error->expression >= 0) {
      message += " in ";
      message += texts[static_cast<std::size_t>(error->expression)];
    }
    hs_free_compile_error(error);
    fail(message);
  }
  if (hs_alloc_scratch(db, &SCRATCH) != HS_SUCCESS) fail("hs_alloc_scratch");
  return db;
}

std::vector<std::string> chat_messages(const std::string& lang) {
  std::vector<std::string> out;
  for (std::string& m : vurn::test_support::messages(lang)) {
    if (m.size() >= CHAT_SHORTEST && m.size() <= CHAT_LONGEST) {
      out.push_back(std::move(m));
    }
  }
  return out;
}

std::vector<std::string> mixed_patterns() {
  std::vector<std::string> out = vurn::bench::keyword_patterns(2666);
  std::ifstream in(vurn::test_support::bench_data_path("mixed-patterns.txt"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

// Messages of `lang` that none of the engines matches, joined by spaces
// and repeated until `bytes`, cut at a character boundary.
std::string quiet_text(const Engines& e, const std::vector<std::string>& all,
                       std::size_t bytes) {
  std::string out;
  while (out.size() < bytes) {
    const std::size_t before = out.size();
    for (const std::string& m : all) {
      if (out.size() >= bytes) break;
      if (!e.library(m) && !e.re2_set(m) && !e.hyperscan(m)) {
        out += m;
        out += ' ';
      }
    }
    if (out.size() == before) fail("no quiet message for " + e.filter);
  }
  std::size_t end = bytes;
  while ((static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  out.resize(end);
  return out;
}

struct Fixture {
  std::map<std::string, std::vector<std::string>> chat;
  std::map<std::string, Engines> sets;  // by filter
};

void agree(const Engines& e, const std::string& text, const std::string& what) {
  const bool library = e.library(text);
  const bool re2 = e.re2_set(text);
  const bool hs = e.hyperscan(text);
  if (library != re2 || library != hs) {
    fail("engines disagree on " + e.filter + " (" + what + "): library=" +
         std::to_string(library) + " re2_set=" + std::to_string(re2) +
         " hyperscan=" + std::to_string(hs) + " text: " + text.substr(0, 200));
  }
}

Fixture& fixture() {
  static Fixture* const made = [] {
    auto* f = new Fixture;
    for (const char* lang : LANGUAGES) f->chat[lang] = chat_messages(lang);
    std::vector<std::pair<std::string, std::vector<std::string>>> wanted;
    for (const std::size_t n : SET_SIZES) {
      wanted.emplace_back("words" + std::to_string(n),
                          vurn::bench::keyword_patterns(n));
    }
    wanted.emplace_back("mixed", mixed_patterns());
    const std::vector<std::string> all_words = vurn::bench::keyword_texts(
        *std::max_element(std::begin(SET_SIZES), std::end(SET_SIZES)));

    std::vector<vurn::test_support::Step> steps;
    for (const auto& [filter, patterns] : wanted) {
      nlohmann::json doc;
      doc["regex"]["keywords"] = patterns;
      doc["regex"]["preprocess"] = "";
      steps.push_back({expected_get("/keywords?filter=" + filter),
                       {with_length("HTTP/1.1 200 OK\r\n"
                                    "Cache-Control: max-age=86400\r\n",
                                    doc.dump())}});
    }
    ScriptedServer service(steps);
    const std::string url =
        "http://127.0.0.1:" + std::to_string(service.port()) + "/keywords";
    ::setenv("VURN_KEYWORDS_URL", url.c_str(), 1);
    ::unsetenv("VURN_KEYWORDS_AUTH");

    // Every set into the library first: the service waits only so long
    // for each request.
    for (auto& [filter, patterns] : wanted) {
      std::fprintf(stderr, "anchors_benchmark: loading %s (%zu keywords)\n",
                   filter.c_str(), patterns.size());
      Engines& e = f->sets[filter];
      e.filter = filter;
      e.patterns = std::move(patterns);
      e.words.assign(
          all_words.begin(),
          all_words.begin() +
              static_cast<std::ptrdiff_t>(std::min(
                  filter == "mixed" ? std::size_t{2666} : e.patterns.size(),
                  all_words.size())));
      const std::int64_t before = heap_in_use();
      const auto start = std::chrono::steady_clock::now();
      if (c_vurn_keywords_match("warm", filter.c_str(), nullptr) < 0) {
        char why[512];
        c_vurn_keywords_last_error(why, sizeof why);
        fail("the library could not load " + filter + ": " + why);
      }
      e.counters["library_compile_seconds"] = seconds_since(start);
      e.counters["library_bytes"] = static_cast<double>(heap_in_use() - before);
    }
    if (!service.finish().empty()) fail("the scripted service was not asked");

    for (auto& [filter, e] : f->sets) {
      std::fprintf(stderr, "anchors_benchmark: compiling %s\n", filter.c_str());
      std::int64_t before = heap_in_use();
      auto start = std::chrono::steady_clock::now();
      e.re2 = build_re2(e.patterns);
      e.counters["re2_compile_seconds"] = seconds_since(start);
      e.counters["re2_bytes"] = static_cast<double>(heap_in_use() - before);
      if (!e.re2) {
        std::fprintf(stderr, "anchors_benchmark: RE2::Set cannot compile %s\n",
                     filter.c_str());
      }

      start = std::chrono::steady_clock::now();
      e.hs = build_hyperscan(e.patterns, e.words, e.hs_needs);
      e.counters["hyperscan_compile_seconds"] = seconds_since(start);
      std::size_t db_bytes = 0, scratch_bytes = 0;
      hs_database_size(e.hs, &db_bytes);
      hs_scratch_size(SCRATCH, &scratch_bytes);
      e.counters["hyperscan_bytes"] =
          static_cast<double>(db_bytes + scratch_bytes);

      for (const char* lang : LANGUAGES) {
        for (const std::string& m : f->chat[lang]) agree(e, m, lang);
      }
    }

    for (auto& [filter, e] : f->sets) {
      const bool long_texts =
          filter == "mixed" ||
          std::find_if(std::begin(LONG_SET_SIZES), std::end(LONG_SET_SIZES),
                       [&](std::size_t n) {
                         return filter == "words" + std::to_string(n);
                       }) != std::end(LONG_SET_SIZES);
      if (!long_texts) continue;
      for (const char* lang : LANGUAGES) {
        const std::vector<std::string> all = vurn::test_support::messages(lang);
        for (const std::size_t bytes : LONG_BYTES) {
          std::string text = quiet_text(e, all, bytes);
          agree(e, text, std::string(lang) + " long");
          e.quiet[lang][bytes] = std::move(text);
        }
        if (filter == "mixed") {
          // Cut and joined at character boundaries.
          const std::string& quiet = e.quiet[lang][LONG_BYTES[2]];
          const auto boundary = [&](std::size_t at) {
            while ((static_cast<unsigned char>(quiet[at]) & 0xC0) == 0x80) {
              ++at;
            }
            return at;
          };
          const std::size_t hit_at = boundary(LATE_HIT_AT);
          std::string text =
              quiet.substr(0, hit_at) + " 123 " +
              quiet.substr(hit_at, boundary(LATE_HIT_BYTES) - hit_at);
          if (!e.library(text)) fail("the late hit is not found");
          agree(e, text, std::string(lang) + " late hit");
          e.late_hit[lang] = std::move(text);
        }
      }
    }
    return f;
  }();
  return *made;
}

using Engine = bool (Engines::*)(const std::string&) const;

// False, with the reason, when `engine` has no compiled form of the set.
bool ready(benchmark::State& state, const Engines& e, Engine engine) {
  if (engine == &Engines::re2_set && !e.re2) {
    state.SkipWithError("RE2::Set could not compile the set");
    return false;
  }
  return true;
}

void add_counters(benchmark::State& state, const Engines& e) {
  for (const auto& [name, value] : e.counters) state.counters[name] = value;
}

void chat(benchmark::State& state, const std::string& filter,
          const std::string& lang, Engine engine) {
  Fixture& f = fixture();
  const Engines& e = f.sets.at(filter);
  const std::vector<std::string>& texts = f.chat.at(lang);
  if (!ready(state, e, engine)) return;
  std::size_t i = 0, matched = 0;
  for (auto _ : state) {
    matched += (e.*engine)(texts[i]);
    if (++i == texts.size()) i = 0;
  }
  add_counters(state, e);
  state.counters["match_share"] =
      static_cast<double>(matched) / static_cast<double>(state.iterations());
  state.counters["per_check"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void long_text(benchmark::State& state, const std::string& filter,
               const std::string& lang, std::size_t bytes, Engine engine) {
  Fixture& f = fixture();
  const Engines& e = f.sets.at(filter);
  const std::string& text = e.quiet.at(lang).at(bytes);
  if (!ready(state, e, engine)) return;
  for (auto _ : state) {
    if ((e.*engine)(text)) fail("a quiet text matched");
  }
  add_counters(state, e);
  state.counters["per_byte"] = benchmark::Counter(
      static_cast<double>(state.iterations()) *
          static_cast<double>(text.size()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void late_hit(benchmark::State& state, const std::string& lang, Engine engine) {
  Fixture& f = fixture();
  const Engines& e = f.sets.at("mixed");
  const std::string& text = e.late_hit.at(lang);
  if (!ready(state, e, engine)) return;
  for (auto _ : state) {
    if (!(e.*engine)(text)) fail("the late hit was missed");
  }
  state.counters["per_check"] = benchmark::Counter(
      static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const std::pair<const char*, Engine> ENGINES[] = {
    {"library", &Engines::library},
    {"re2_set", &Engines::re2_set},
    {"hyperscan", &Engines::hyperscan},
};

void register_all() {
  for (const std::size_t n : SET_SIZES) {
    const std::string filter = "words" + std::to_string(n);
    for (const char* lang : LANGUAGES) {
      for (const auto& [name, engine] : ENGINES) {
        benchmark::RegisterBenchmark(
            (std::string("chat/") + name + "/" + std::to_string(n) + "/" + lang)
                .c_str(),
            chat, filter, std::string(lang), engine);
      }
    }
  }
  for (const char* lang : LANGUAGES) {
    for (const auto& [name, engine] : ENGINES) {
      benchmark::RegisterBenchmark(
          (std::string("mixed/") + name + "/" + lang).c_str(), chat,
          std::string("mixed"), std::string(lang), engine);
    }
  }
  const auto add_long = [](const std::string& prefix, const std::string& set,
                           const std::string& filter) {
    for (const char* lang : LANGUAGES) {
      for (const std::size_t bytes : LONG_BYTES) {
        for (const auto& [name, engine] : ENGINES) {
          benchmark::RegisterBenchmark((prefix + "/" + name + set + "/" + lang +
                                        "/" + std::to_string(bytes))
                                           .c_str(),
                                       long_text, filter, std::string(lang),
                                       bytes, engine);
        }
      }
    }
  };
  for (const std::size_t n : LONG_SET_SIZES) {
    add_long("long", "/" + std::to_string(n), "words" + std::to_string(n));
  }
  add_long("long_mixed", "", "mixed");
  for (const char* lang : LANGUAGES) {
    for (const auto& [name, engine] : ENGINES) {
      benchmark::RegisterBenchmark(
          (std::string("late_hit/") + name + "/" + lang).c_str(), late_hit,
          std::string(lang), engine);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  register_all();
  fixture();  // every set loaded, compiled and checked before any timing
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
