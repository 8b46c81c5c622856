// One checker used by many threads at once: every call's reason is that
// call's own, whichever failures the other threads meet meanwhile, and the
// thread's last error of the process-wide entry points stays untouched;
// sets() read meanwhile, and its counts summed over the threads after.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scripted_server.h"
#include "vurn/checker.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::with_length;

TEST(CheckerConcurrency, EachCallsReasonIsItsOwn) {
  ScriptedServer server(
      {{expected_get("/keywords?filter=chat"),
        {with_length("HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\n",
                     R"({"regex":{"keywords":["bad"],"preprocess":"x"}})")}}});
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(
      options,
      ("http://127.0.0.1:" + std::to_string(server.port()) + "/keywords")
          .c_str());
  c_vurn_keywords_options_set_log_sink(options, nullptr, nullptr);
  vurn_keywords_checker* checker =
      c_vurn_keywords_checker_new(options, nullptr, 0);
  c_vurn_keywords_options_free(options);
  ASSERT_NE(checker, nullptr);
  ASSERT_EQ(
      c_vurn_keywords_checker_preload(checker, "chat", nullptr, nullptr, 0), 0);
  EXPECT_EQ(server.finish(), std::vector<std::string>{});

  // Four kinds of call, each with its answer and reason; thread t makes
  // kind (t + i) % 4 in its round i, so every kind runs beside the others.
  struct Call {
    const char* input;
    const char* filter;
    const char* version;
    std::int64_t answer;
    const char* reason;
  };
  const Call calls[] = {
      {"so bad", "chat", nullptr, 1, ""},
      {"bad \xff", "chat", nullptr, VURN_KEYWORDS_INVALID_INPUT,
       "input is not valid UTF-8"},
      {"bad", "chat\xc3", nullptr, VURN_KEYWORDS_INVALID_INPUT,
       "filter is not valid UTF-8"},
      {"fine", "chat", "\xed\xa0\x80", VURN_KEYWORDS_INVALID_INPUT,
       "version is not valid UTF-8"},
  };
  std::atomic<int> wrong{0};
  std::atomic<bool> checking{true};
  std::uint64_t last_seen = 0;
  std::thread reader([&] {
    const auto count = [](void* user, const vurn_keywords_set_info* info) {
      *static_cast<std::uint64_t*>(user) = info->checks;
    };
    while (checking.load()) {
      std::uint64_t seen = 0;
      if (c_vurn_keywords_checker_sets(checker, count, &seen) != 1 ||
          seen < last_seen)
        ++wrong;
      last_seen = seen;
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 400; ++i) {
        const Call& call = calls[(t + i) % 4];
        char error[128] = "#";
        const std::string input = call.input;
        const std::int64_t answer = c_vurn_keywords_checker_match(
            checker, input.data(), input.size(), call.filter, call.version,
            error, sizeof error);
        const std::string reason = error;
        if (answer != call.answer || reason.rfind(call.reason, 0) != 0 ||
            (call.reason[0] == '\0' && !reason.empty()))
          ++wrong;
      }
      // The process-wide entry points' text of this thread was never set.
      if (c_vurn_keywords_last_error(nullptr, 0) != 0) ++wrong;
    });
  }
  for (std::thread& thread : threads) thread.join();
  checking = false;
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  // Only the calls with valid arguments reach the set: 100 per thread.
  struct Counts {
    std::uint64_t checks = 0, matches = 0;
  } counts;
  ASSERT_EQ(c_vurn_keywords_checker_sets(
                checker,
                [](void* user, const vurn_keywords_set_info* info) {
                  *static_cast<Counts*>(user) = {info->checks, info->matches};
                },
                &counts),
            1);
  EXPECT_EQ(counts.checks, 800u);
  EXPECT_EQ(counts.matches, 800u);
  c_vurn_keywords_checker_free(checker);
}

// match_if_ready beside match while another key is stored again and again
// (each store makes every thread's view out of date): every call answers
// either way, and each is counted exactly once.
TEST(CheckerConcurrency, MatchIfReadyBesideStoresCountsEachCheckOnce) {
  const std::string document =
      R"({"regex":{"keywords":["bad"],"preprocess":"x"}})";
  std::vector<vurn::test_support::Step> exchanges = {
      {expected_get("/keywords?filter=chat"),
       {with_length("HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\n",
                    document)}}};
  constexpr int STORES = 20;
  for (int i = 0; i < STORES; ++i) {
    exchanges.push_back(
        {expected_get("/keywords?filter=churn"),
         {with_length("HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\n",
                      document)}});
  }
  ScriptedServer server(exchanges);
  vurn::CheckerOptions options;
  options.url =
      "http://127.0.0.1:" + std::to_string(server.port()) + "/keywords";
  options.log = vurn::LogSink{};
  auto made = vurn::Checker::create(options);
  ASSERT_TRUE(made.has_value()) << made.reason();
  const vurn::Checker checker = std::move(made).value();
  ASSERT_TRUE(checker.preload("chat", nullptr).has_value());

  constexpr int THREADS = 4, ROUNDS = 300;
  std::atomic<int> wrong{0}, ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < THREADS; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < ROUNDS; ++i) {
        const bool bad = (t + i) % 2 == 0;
        const char* text = bad ? "so bxad" : "fine";
        std::optional<vurn::CheckerResult<bool>> answer =
            checker.match_if_ready(text, "chat", std::nullopt);
        if (answer.has_value()) {
          ++ready;
        } else {
          answer.emplace(checker.match(text, "chat", nullptr));
        }
        if (!answer->has_value() || answer->value() != bad) ++wrong;
      }
    });
  }
  // A store every few checks, until the service's answers are used up.
  for (int i = 0; i < STORES; ++i) {
    if (!checker.match("bad", "churn", nullptr).has_value()) ++wrong;
    std::this_thread::yield();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  // A thread's call declines only before its first check of the set and
  // once after each store: its fallback renews its view.
  EXPECT_GE(ready.load(), THREADS * (ROUNDS - STORES - 1));
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
  const auto sets = checker.sets();
  ASSERT_TRUE(sets.has_value());
  int seen = 0;
  for (const vurn::SetInfo& set : sets.value()) {
    if (set.filter != "chat") continue;
    ++seen;
    EXPECT_EQ(set.checks, std::uint64_t{THREADS * ROUNDS});
    EXPECT_EQ(set.matches, std::uint64_t{THREADS * ROUNDS / 2});
  }
  EXPECT_EQ(seen, 1);
}

}  // namespace
