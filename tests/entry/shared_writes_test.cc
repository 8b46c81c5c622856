// A check of a fresh set, through either entry point of the shared library,
// writes no memory but its own thread's stack and thread-local storage: no
// lock, no shared counter, no allocation. That is what lets checks on many
// threads run side by side; a write that another thread's cache must then
// fetch again would show here (see tests/support/write_trap.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "tests/support/word_lists.h"
#include "vurn/checker.h"
#include "vurn/keywords.h"
#include "write_trap.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::with_length;

// A service that answers the set `filter` once: every word list as
// (?i)\bWORD\b, then `more`, and zero-width characters removed.
ScriptedServer words_service(const std::string& filter = "words",
                             const std::vector<std::string>& more = {}) {
  nlohmann::json doc;
  std::vector<std::string> keywords = vurn::test_support::word_patterns();
  keywords.insert(keywords.end(), more.begin(), more.end());
  doc["regex"]["keywords"] = keywords;
  doc["regex"]["preprocess"] = "[\\x{200B}\\x{200C}\\x{200D}]";
  return ScriptedServer({{expected_get("/keywords?filter=" + filter),
                          {with_length("HTTP/1.1 200 OK\r\n", doc.dump())}}});
}

// A checker object with a silent log on `server`, `filter` loaded; the
// server's thread has ended, so the trap has the process to itself.
std::optional<vurn::Checker> loaded_checker(ScriptedServer& server,
                                            const std::string& filter) {
  vurn::CheckerOptions options;
  options.url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/keywords";
  options.log = vurn::LogSink{};
  auto made = vurn::Checker::create(options);
  if (!made.has_value()) return std::nullopt;
  vurn::Checker checker = std::move(made).value();
  if (!checker.preload(filter, nullptr).has_value() ||
      !server.finish().empty()) {
    return std::nullopt;
  }
  return checker;
}

// Every text checked against `filter` through `checker` twice on one new
// thread, the second pass under the trap.
struct TrappedChecks {
  std::vector<vurn::test_support::TrappedWrite> writes;
  std::uint64_t matched = 0;
  std::uint64_t failed = 0;
};
TrappedChecks trapped_checks(const vurn::Checker& checker,
                             const std::string& filter,
                             const std::vector<std::string>& texts) {
  TrappedChecks out;
  auto check_every_message = [&] {
    for (const std::string& text : texts) {
      const auto result = checker.match(text, filter, nullptr);
      out.failed += !result.has_value();
      out.matched += result.has_value() && result.value();
    }
  };
  out.writes = vurn::test_support::writes_outside_thread(check_every_message,
                                                         check_every_message);
  return out;
}

TEST(SharedWrites, ChecksOfAFreshSetWriteOnlyTheirThreadsOwnMemory) {
  if (!vurn::test_support::write_trap_available())
    GTEST_SKIP() << "sanitizers write shadow memory on every access";
  ScriptedServer server(words_service());
  const std::string url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/keywords";
  vurn::test_support::use_endpoint(url);
  ASSERT_TRUE(vurn_keywords_preload("words", nullptr).has_value());
  // The server's thread has ended: the trap needs the process to itself.
  ASSERT_EQ(server.finish(), std::vector<std::string>{});

  const std::vector<std::string> texts = vurn::test_support::messages("en");
  std::uint64_t matched = 0, failed = 0;
  auto check_every_message = [&] {
    for (const std::string& text : texts) {
      const VurnResult<bool> native =
          vurn_keywords_match(text, "words", nullptr);
      const std::int64_t c =
          c_vurn_keywords_match(text.c_str(), "words", nullptr);
      failed += !native.has_value() || c < 0;
      matched += (native.has_value() && native.value()) + (c == 1);
    }
  };
  // The first pass fills the thread's view of the cache; the second is the
  // one a long-lived server thread makes.
  const auto writes = vurn::test_support::writes_outside_thread(
      check_every_message, check_every_message);
  EXPECT_TRUE(writes.empty()) << vurn::test_support::describe(writes);
  EXPECT_EQ(failed, 0u);
  EXPECT_GT(matched, 0u);
}

// A set with keywords that are no words beside the words: they are
// searched on lazy DFAs whose states each thread keeps for itself. Long
// texts too, which the words and the DFAs read a stretch at a time. Through
// a checker object (the process-wide checker keeps the first test's
// service), so the one page written is the thread's counter.
TEST(SharedWrites, ChecksOfAMixedSetWriteOnlyTheirThreadsCounter) {
  if (!vurn::test_support::write_trap_available())
    GTEST_SKIP() << "sanitizers write shadow memory on every access";
  ScriptedServer server(words_service(
      "mixed", {"\\d{3,}", "\\w+@\\w+\\.com", "(?i)\\bonly\\s*fans\\b"}));
  const std::optional<vurn::Checker> checker = loaded_checker(server, "mixed");
  ASSERT_TRUE(checker.has_value());

  std::vector<std::string> texts = vurn::test_support::messages("en");
  std::string long_text;
  for (const std::string& text : texts) {
    long_text += text + " ";
    if (long_text.size() > 20000) break;
  }
  texts.push_back(long_text + " only  fans");
  texts.push_back(long_text + " 123");
  texts.push_back(long_text + " me@host.com");
  const TrappedChecks checks = trapped_checks(*checker, "mixed", texts);
  EXPECT_EQ(checks.writes.size(), 1u)
      << vurn::test_support::describe(checks.writes);
  EXPECT_EQ(checks.failed, 0u);
  EXPECT_GT(checks.matched, 3u);
}

// A checker object counts its checks for sets(): each thread in a counter of
// its own, on a cache line of its own. So its checks of a fresh set write
// one page outside the thread's stack, the one holding that counter, and
// nothing else: no lock, no shared counter, no allocation.
TEST(SharedWrites, ChecksThroughACheckerObjectWriteOnlyTheirThreadsCounter) {
  if (!vurn::test_support::write_trap_available())
    GTEST_SKIP() << "sanitizers write shadow memory on every access";
  ScriptedServer server(words_service());
  const std::optional<vurn::Checker> loaded = loaded_checker(server, "words");
  ASSERT_TRUE(loaded.has_value());
  const vurn::Checker& checker = *loaded;

  const std::vector<std::string> texts = vurn::test_support::messages("en");
  const TrappedChecks checks = trapped_checks(checker, "words", texts);
  EXPECT_EQ(checks.writes.size(), 1u)
      << vurn::test_support::describe(checks.writes);
  EXPECT_EQ(checks.failed, 0u);
  EXPECT_GT(checks.matched, 0u);
  const auto sets = checker.sets();
  ASSERT_TRUE(sets.has_value());
  EXPECT_EQ(sets.value().at(0).checks, 2 * texts.size());
  EXPECT_EQ(sets.value().at(0).matches, checks.matched);
}

}  // namespace
