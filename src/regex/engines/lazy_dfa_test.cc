// The lazy DFA on what only long texts reach: the counted repetitions of
// Unicode classes it is built for (each answer checked through the Pattern,
// the PikeVM and the DFA alone, after a long stretch of text that warms the
// DFA's cache), the PikeVM taking over when the cache thrashes, and threads
// searching at once (run under the thread sanitizer too), and where the
// leftmost match starts, read backwards, against the PikeVM's leftmost-first
// match. Short texts are compared with the oracle by the differential test.
#include "regex/engines/lazy_dfa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "regex/engines/compiled_form.h"
#include "regex/engines/pattern.h"
#include "regex/engines/pike_vm.h"

namespace vurn::regex {
namespace {

std::string repeat(const std::string& unit, std::size_t n) {
  std::string out;
  for (std::size_t k = 0; k < n; ++k) out += unit;
  return out;
}

struct Engines {
  CompiledForm form;
  PikeVM vm;
  std::unique_ptr<LazyDFA> dfa;
  std::unique_ptr<Pattern> pattern;

  explicit Engines(const std::string& source)
      : form(std::get<CompiledForm>(compile_form(source))),
        vm(form.program),
        dfa(LazyDFA::build(form.program)),
        pattern(std::get<std::unique_ptr<Pattern>>(Pattern::compile(source))) {}
};

TEST(LazyDFA, LongRepetitionsOfUnicodeClasses) {
  // Words, digits, punctuation and line breaks in several scripts, none of
  // them a run the patterns below match.
  const std::string lead = repeat(
      "\xD0\xB6\xD0\xB6 12 \xC3\xA9_ \xE4\xB8\xAD\xE6\x96\x87! x\n", 400);
  const std::string zhe = "\xD0\xB6";         // Cyrillic
  const std::string han = "\xE4\xB8\xAD";     // CJK
  const std::string kelvin = "\xE2\x84\xAA";  // a letter that folds to k
  struct Case {
    const char* pattern;
    std::string tail;
    bool matches;
  };
  const Case cases[] = {
      {"\\pL{50}\\d", repeat(zhe, 50) + "7", true},
      {"\\pL{50}\\d", repeat(zhe, 49) + "7", false},
      {"\\pL{50}\\d", repeat(han, 50) + "\xD9\xA3", true},  // Arabic-Indic 3
      {"\\pL{50}\\d", repeat(han, 30) + "_" + repeat(han, 30) + "1", false},
      {"\\w{20,80}!", repeat("\xC3\xA9", 20) + "!", true},
      {"\\w{20,80}!", repeat("\xC3\xA9", 19) + "!", false},
      {"\\w{20,80}!", repeat("_", 200) + "!", true},
      {"(?i)\\w{10,}\\d", repeat(kelvin, 10) + "1", true},
      {"(?i)\\w{10,}\\d", repeat(kelvin, 9) + "-1", false},
      {"[\\p{Cyrillic}]{30}x", repeat(zhe, 30) + "x", true},
      {"[\\p{Cyrillic}]{30}x", repeat(zhe, 29) + "x", false},
      // The Unicode word boundary, which RE2 reads as ASCII-only.
      {"\\b\\w{5,30}\\b!", repeat(zhe, 30) + "!", true},
      {"\\b\\w{5,30}\\b!", repeat(zhe, 31) + "!", false},
      {"\\b\\w{5,30}\\b!", repeat(zhe, 4) + "!", false},
      {"\\b\\w{5,30}\\b\\d", repeat(zhe, 10) + "5", false},
      {"(?m)^\\pL{40}$", std::string("\n") + repeat(han, 40) + "\n", true},
      {"(?m)^\\pL{40}$", std::string(" ") + repeat(han, 40) + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const Engines e(c.pattern);
    ASSERT_NE(e.dfa, nullptr);
    for (const std::string& text : {lead + c.tail, c.tail + lead}) {
      EXPECT_EQ(e.vm.matches(text), c.matches);
      EXPECT_EQ(e.dfa->matches(text), std::optional<bool>(c.matches));
      EXPECT_EQ(e.pattern->search(text), c.matches);
    }
    EXPECT_FALSE(e.pattern->search(lead));
  }
}

TEST(LazyDFA, ThePikeVMAnswersWhenTheCacheThrashes) {
  // Which of the last 17 letters are an a: a new state at almost every
  // letter of a random text, far more than the cache holds. The inner word
  // boundary keeps the Pattern off RE2 on text that is not ASCII.
  const Engines e("(?:a|b)*a(?:a|b){16}\\Bc");
  ASSERT_NE(e.dfa, nullptr);
  std::string letters = "\xC3\xA9 ";
  std::uint32_t seed = 12345;
  for (int k = 0; k < 40000; ++k) {
    seed = seed * 1103515245 + 12345;
    letters += (seed >> 16) & 1 ? 'a' : 'b';
  }
  const std::string yes = letters + "a" + repeat("b", 16) + "c";
  const std::string no = letters + "b" + repeat("b", 16) + "c";
  EXPECT_EQ(e.dfa->matches(yes), std::nullopt);
  EXPECT_EQ(e.dfa->matches(no), std::nullopt);
  EXPECT_TRUE(e.pattern->search(yes));
  EXPECT_FALSE(e.pattern->search(no));
}

// A text that has paid for its states keeps the DFA: bursts of new states
// that fill the cache and empty it, each after a calm stretch of more than
// ten characters per state. Each ending puts the last reset at another
// state of the table; the answers must be the PikeVM's.
TEST(LazyDFA, APaidForTextKeepsTheDFAThroughResets) {
  const Engines e("(?:a|b)*a(?:a|b){16}c");
  ASSERT_NE(e.dfa, nullptr);
  std::uint32_t seed = 777;
  const auto burst = [&seed](std::size_t size) {
    std::string letters;
    for (std::size_t k = 0; k < size; ++k) {
      seed = seed * 1103515245 + 12345;
      letters += (seed >> 16) & 1 ? 'a' : 'b';
    }
    return letters;
  };
  // About 5,500 states fill the cache and each burst letter makes a new
  // one, so every burst fills it at most once; the cache is kept from one
  // search to the next, as a thread keeps it.
  const std::string calm(80'000, 'b');
  for (int ending = 0; ending < 12; ++ending) {
    SCOPED_TRACE(ending);
    const std::string text = calm + burst(4'400) + calm + burst(4'400) + calm +
                             burst(static_cast<std::size_t>(ending) * 350) +
                             ((ending & 1) != 0 ? "a" : "b") + repeat("b", 16) +
                             "c";
    const std::optional<bool> answer = e.dfa->matches(text);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, e.vm.matches(text));
  }
  // A reset in the step from the table's first state, whose move must not
  // land in the emptied table. The first state is the start state until the
  // first reset, and only a search's first character leaves it for a state
  // never seen before ("y" below): after a search that leaves the cache all
  // but full, "yya" then resets at its first step, and a stray move would
  // make the new first state move to itself on "y" and miss the match. The
  // burst that leaves the cache just full is found by trying each length
  // around it (5,520 for these bursts), each on a fresh cache.
  const std::string paying(56'000, 'x');  // the start state, paid for
  for (std::size_t length = 5'480; length < 5'560; ++length) {
    SCOPED_TRACE(length);
    seed = 99;
    const Engines fresh("(?:a|b)*a(?:a|b){16}c|yya");
    ASSERT_EQ(fresh.dfa->matches(paying + burst(length)),
              std::optional<bool>(false));
    ASSERT_EQ(fresh.dfa->matches("yya"), std::optional<bool>(true));
  }
}

// Read backwards over the whole text, the DFA finds where the PikeVM's
// leftmost-first match starts: every kind of assertion, read between the
// real neighbours of each position, on fixed texts and random ones over a
// small alphabet of word, space, line and non-ASCII characters.
TEST(LazyDFA, TheLeftmostStartReadBackwardsIsThePikeVMs) {
  const char* const patterns[] = {
      "\\pL{1,20}\\b",     "\\b\\w{2,5}\\b",
      "\\B\\w\\d",         "(?m)^\\w+$",
      "\\Aa|b\\z",         "a\\Bb|\\d+",
      "(?:ab|a)c?",        "\\s*\\pL{2}\\s*",
      "(?-u:\\b)\\w{3}",   "x*",
      "(?:\\bé|a\\B)\\w?", "$",
  };
  const std::string fixed[] = {"",
                               "a",
                               "ab c",
                               "é1 a\nbé",
                               "éé éé",
                               "12 a1 ab",
                               "aab c",
                               "xx\n\nab",
                               "b",
                               "\xC3\xA9"
                               "ab"};
  const char* const alphabet[] = {"a",  "b",        "1", " ",
                                  "\n", "\xC3\xA9", "x", "c"};
  std::uint32_t seed = 4242;
  for (const char* source : patterns) {
    SCOPED_TRACE(source);
    const Engines e(source);
    ASSERT_NE(e.dfa, nullptr);
    std::vector<std::string> texts(std::begin(fixed), std::end(fixed));
    for (int k = 0; k < 150; ++k) {
      std::string text;
      seed = seed * 1103515245 + 12345;
      const std::uint32_t length = (seed >> 16) % 14;
      for (std::uint32_t i = 0; i < length; ++i) {
        seed = seed * 1103515245 + 12345;
        text += alphabet[(seed >> 16) % std::size(alphabet)];
      }
      texts.push_back(text);
    }
    for (const std::string& text : texts) {
      SCOPED_TRACE(text);
      const std::optional<Span> oracle = e.vm.find(text, 0);
      const std::optional<std::size_t> start =
          e.dfa->leftmost_start(text, 0, text.size());
      ASSERT_TRUE(start.has_value());
      EXPECT_EQ(*start, oracle ? oracle->begin : LazyDFA::NO_MATCH);
      EXPECT_EQ(e.pattern->find(text).has_value(), oracle.has_value());
      if (oracle) {
        EXPECT_EQ(e.pattern->find(text)->begin, oracle->begin);
        EXPECT_EQ(e.pattern->find(text)->end, oracle->end);
      }
    }
  }
}

// The backward reading gives up when its states thrash (here: which of the
// 17 letters after each position are an a, over a long random text); find,
// which reads back only from near the earliest match, still answers as the
// PikeVM does.
TEST(LazyDFA, FindAnswersWhenTheBackwardReadingThrashes) {
  const Engines e("(?:a|b){16}a\\B");
  ASSERT_NE(e.dfa, nullptr);
  std::string text = "\xC3\xA9 ";
  std::uint32_t seed = 31337;
  for (int k = 0; k < 40000; ++k) {
    seed = seed * 1103515245 + 12345;
    text += (seed >> 16) & 1 ? 'a' : 'b';
  }
  EXPECT_EQ(e.dfa->leftmost_start(text, 0, text.size()), std::nullopt);
  const std::optional<Span> oracle = e.vm.find(text, 0);
  ASSERT_TRUE(oracle.has_value());
  const std::optional<Span> found = e.pattern->find(text);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->begin, oracle->begin);
  EXPECT_EQ(found->end, oracle->end);
}

TEST(LazyDFA, ByteStepsReadTheBytesOfCharacters) {
  // Byte classes step through the bytes of characters of every width; a
  // match begins and ends where characters do, and inside a character
  // assertions see none on either side. Random texts of ASCII, Latin,
  // Cyrillic, CJK and emoji: the DFA answers as the PikeVM.
  const char* patterns[] = {"(?-u:\\W){3}q",         "(?-u:\\S)\\d{2}",
                            "(?-u)\\W\\W",           "(?-u:\\W)\\B(?-u:\\W)",
                            "(?-u:\\W)\\b(?-u:\\W)", "a(?-u:\\W)+b",
                            "(?-u:\\W{2})\\b",       "(?-u:\\D)\\w",
                            "x(?-u:\\S){4}$",        "(?-u:\\W)(?-u:\\w)"};
  const std::string pieces[] = {"a",
                                "b",
                                "q",
                                "x",
                                "1",
                                " ",
                                "_",
                                "\xC3\xA9",
                                "\xD0\xB6",
                                "\xE4\xB8\xAD",
                                "\xF0\x9F\x98\x80"};
  std::mt19937 random(11);
  for (const char* source : patterns) {
    const Engines engines(source);
    ASSERT_NE(engines.dfa, nullptr) << source;
    for (int t = 0; t < 300; ++t) {
      std::string text;
      const std::size_t length = random() % 12;
      for (std::size_t k = 0; k < length; ++k) text += pieces[random() % 11];
      EXPECT_EQ(engines.dfa->matches(text), engines.vm.matches(text))
          << source << " on \"" << text << "\"";
    }
  }
}

TEST(LazyDFA, ReadingInStretchesEndsWhereOneReadingEnds) {
  // Every cut of each text into two stretches, and a reading of a
  // character at a time with six other DFAs searched between the steps
  // (more than a thread keeps caches for, so the cursor's states are
  // dropped and the text is read again): the same earliest end each time.
  const char* patterns[] = {"\\bcat\\b", "\\d{3,}", "(?m)^ab$", "\\B\\pL{2}\\b",
                            "x\\z"};
  const std::string texts[] = {"a cat",
                               "cats cat!",
                               "12 345",
                               "\xC3\xA9"
                               "ab\nab",
                               "\xD0\xB6\xD0\xB6\xD0\xB6 x",
                               "ab\nx",
                               ""};
  std::vector<std::unique_ptr<Engines>> others;
  for (const char* other : {"a\\w", "b\\d", "c\\s", "d\\b", "e.", "f+"}) {
    others.push_back(std::make_unique<Engines>(other));
  }
  for (const char* source : patterns) {
    const Engines engines(source);
    ASSERT_NE(engines.dfa, nullptr) << source;
    for (const std::string& text : texts) {
      const std::optional<std::size_t> whole = engines.dfa->earliest_end(text);
      ASSERT_TRUE(whole.has_value());
      for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        if (cut < text.size() && (text[cut] & 0xC0) == 0x80) continue;
        LazyDFA::Cursor cursor;
        std::optional<std::size_t> end =
            engines.dfa->earliest_end_until(text, cut, cursor);
        if (end == LazyDFA::NO_MATCH) {
          end = engines.dfa->earliest_end_until(text, text.size(), cursor);
        }
        EXPECT_EQ(end, whole)
            << source << " on \"" << text << "\" cut at " << cut;
      }
      LazyDFA::Cursor cursor;
      std::optional<std::size_t> end = LazyDFA::NO_MATCH;
      for (std::size_t to = 1; end == LazyDFA::NO_MATCH; ++to) {
        while (to < text.size() && (text[to] & 0xC0) == 0x80) ++to;
        end = engines.dfa->earliest_end_until(text, std::min(to, text.size()),
                                              cursor);
        for (const auto& other : others) (void)other->dfa->earliest_end(text);
        if (to >= text.size()) break;
      }
      EXPECT_EQ(end, whole) << source << " on \"" << text << "\" step by step";
    }
  }
}

TEST(LazyDFA, ThreadsSearchAtOnce) {
  // Each thread builds its own states and switches between two DFAs; the
  // tables are shared and only read.
  const std::string zhe = "\xD0\xB6";
  const Engines letters("\\pL{50}\\d");
  const Engines bounded("\\b\\w{5,30}\\b!");
  const std::string letters_yes = repeat(zhe, 50) + "1";
  const std::string letters_no = repeat(zhe, 49) + "1";
  const std::string bounded_yes = repeat(zhe, 6) + "!";
  const std::string bounded_no = repeat(zhe, 31) + "!";
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 200; ++k) {
        wrong += !letters.pattern->search(letters_yes);
        wrong += letters.pattern->search(letters_no);
        wrong += !bounded.pattern->search(bounded_yes);
        wrong += bounded.pattern->search(bounded_no);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace vurn::regex
