// The checker under many threads: fresh checks in parallel, one exchange per
// cold key, waiters that share the outcome of the refresh they waited for
// (success, failure, a set stale at once), refreshes racing with reads, and a
// slow refresh of one key that leaves other keys alone. Every wait is
// bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/last_failure.h"
#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"

namespace vurn::keywords {
namespace {

using namespace std::chrono_literals;

http::Outcome answer_with(std::string keywords_json,
                          const char* cache_control = nullptr) {
  http::Answer answer = vurn::test_support::answer_with_body(
      "{\"regex\":{\"keywords\":" + keywords_json +
      ",\"preprocess\":\"[.]\"}}");
  if (cache_control != nullptr)
    answer.headers.push_back({"Cache-Control", cache_control});
  return answer;
}

// Starts `count` threads that wait for one signal, then run `body(index)`.
void run_together(int count, const std::function<void(int)>& body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  }
  go = true;
  for (std::thread& thread : threads) thread.join();
}

struct Counters {
  std::atomic<int> exchanges{0};
  std::atomic<int> log_lines{0};
  // Checks that waited for a refresh another check ran.
  std::mutex lock;
  std::condition_variable changed;
  int waiters = 0;

  // Until `count` checks wait for the running refresh (at most 10 s).
  bool await_waiters(int count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 10s, [&] { return waiters >= count; });
  }
};

Environment counting_environment(
    Counters& counters,
    std::function<http::Outcome(const http::Request&)> serve) {
  Environment env;
  env.fetch = [&counters, serve](const http::Request& request) {
    ++counters.exchanges;
    return serve(request);
  };
  env.write_stderr = [&counters](std::string_view) { ++counters.log_lines; };
  env.write_stdout = [](std::string_view) {};
  env.on_wait_for_refresh = [&counters] {
    {
      std::lock_guard<std::mutex> hold(counters.lock);
      ++counters.waiters;
    }
    counters.changed.notify_all();
  };
  return env;
}

TEST(CheckerConcurrency, ManyThreadsOnOneFreshKey) {
  Counters counters;
  VurnKeywords checker("https://s.test/k",
                       counting_environment(counters, [](auto&) {
                         return answer_with(R"(["b.?a.?d", "(?i)worse"])");
                       }));
  ASSERT_TRUE(checker.verify("warm up", "f", std::nullopt).has_value());
  std::atomic<int> wrong{0};
  run_together(8, [&](int t) {
    for (int i = 0; i < 300; ++i) {
      const bool expect = (i + t) % 3 == 0;
      const auto result =
          checker.verify(expect ? "so b.a.d" : "all good", "f", std::nullopt);
      if (!result.has_value() || result.value() != expect) ++wrong;
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(counters.exchanges.load(), 1);
}

// The refresh holds its answer until every other check waits for it, so each
// result below is one a waiter took over.
TEST(CheckerConcurrency, WaitersShareTheRefreshTheyWaitedFor) {
  struct Case {
    const char* name;
    http::Outcome (*answer)();
    std::optional<VurnError> error;  // absent: "bad" matches
    bool stays_fresh;                // a later check needs no exchange
  };
  const Case cases[] = {
      {"a fresh set", [] { return answer_with(R"(["bad"])"); }, std::nullopt,
       true},
      {"a set stale at once is used once for all",
       [] { return answer_with(R"(["bad"])", "max-age=0"); }, std::nullopt,
       false},
      {"a silent service fails them all at once",
       [] {
         return http::Outcome(
             http::Failure{http::FailureKind::Timeout, "silent", std::nullopt});
       },
       VurnError::CacheRefreshError, false},
      {"an error status is reported once",
       [] {
         http::Answer answer = vurn::test_support::answer_with_body("");
         answer.status = 500;
         return http::Outcome(http::Failure{http::FailureKind::Status, "500",
                                            std::move(answer)});
       },
       VurnError::CacheRefreshError, false},
  };
  constexpr int THREADS = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Counters counters;
    std::atomic<int> status_reports{0};
    Environment env = counting_environment(counters, [&](auto&) {
      EXPECT_TRUE(counters.await_waiters(THREADS - 1));
      return c.answer();
    });
    env.write_stdout = [&](std::string_view) { ++status_reports; };
    VurnKeywords checker("https://s.test/k", std::move(env));
    std::atomic<int> wrong{0};
    // Each thread's failure text: a waiter takes the refreshing thread's.
    std::vector<std::string> failures(THREADS);
    run_together(THREADS, [&](int t) {
      base::clear_last_failure();
      const auto result = checker.verify("bad", "f", std::nullopt);
      const bool right = c.error
                             ? !result.has_value() && result.error() == *c.error
                             : result.has_value() && result.value();
      if (!right) ++wrong;
      failures[static_cast<std::size_t>(t)] = base::last_failure();
    });
    EXPECT_EQ(wrong.load(), 0);
    if (c.error) {
      EXPECT_FALSE(failures[0].empty());
      EXPECT_EQ(failures, std::vector<std::string>(THREADS, failures[0]));
    }
    EXPECT_EQ(counters.waiters, THREADS - 1);
    EXPECT_EQ(counters.exchanges.load(), 1);
    EXPECT_EQ(counters.log_lines.load(), 1);
    EXPECT_LE(status_reports.load(), 1);
    // A check that arrives after the refresh ended starts its own, unless
    // the stored set is still fresh.
    (void)checker.verify("bad", "f", std::nullopt);
    EXPECT_EQ(counters.exchanges.load(), c.stays_fresh ? 1 : 2);
  }
}

// Every check of a set that is stale at once refreshes it, so stores race
// with the lookups of the other threads; the thread sanitizer sees any store
// or lookup that is not under the map's lock.
TEST(CheckerConcurrency, RefreshesRaceWithReads) {
  Counters counters;
  VurnKeywords checker("https://s.test/k",
                       counting_environment(counters, [](auto&) {
                         return answer_with(R"(["bad"])", "max-age=0");
                       }));
  std::atomic<int> wrong{0};
  run_together(6, [&](int t) {
    for (int i = 0; i < 40; ++i) {
      if (t % 3 == 0) {
        if (!checker.load_cache("f", std::nullopt).has_value()) ++wrong;
      } else {
        const auto result = checker.verify("so bad", "f", std::nullopt);
        if (!result.has_value() || !result.value()) ++wrong;
      }
    }
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(counters.exchanges.load(), 1);
  EXPECT_LE(counters.exchanges.load(), 6 * 40);
  EXPECT_EQ(counters.log_lines.load(), counters.exchanges.load());
}

TEST(CheckerConcurrency, SlowRefreshLeavesOtherKeysAlone) {
  std::mutex gate_lock;
  std::condition_variable gate_changed;
  bool held = true;
  std::promise<void> slow_started;
  Counters counters;
  VurnKeywords checker(
      "https://s.test/k",
      counting_environment(counters, [&](const http::Request& request) {
        if (request.query[0].second == "slow") {
          slow_started.set_value();
          std::unique_lock<std::mutex> lock(gate_lock);
          gate_changed.wait_for(lock, 10s, [&] { return !held; });
        }
        return answer_with(R"(["bad"])");
      }));
  ASSERT_TRUE(checker.verify("bad", "fast", std::nullopt).value());

  auto slow = std::async(std::launch::async, [&] {
    return checker.verify("bad", "slow", std::nullopt);
  });
  ASSERT_EQ(slow_started.get_future().wait_for(5s), std::future_status::ready);
  // While "slow" is being fetched, "fast" is still answered.
  auto fast = std::async(std::launch::async, [&] {
    return checker.verify("bad", "fast", std::nullopt);
  });
  ASSERT_EQ(fast.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(fast.get().value());
  EXPECT_EQ(slow.wait_for(0s), std::future_status::timeout);  // still held

  {
    std::lock_guard<std::mutex> lock(gate_lock);
    held = false;
  }
  gate_changed.notify_all();
  ASSERT_EQ(slow.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(slow.get().value());
  EXPECT_EQ(counters.exchanges.load(), 2);
}

TEST(CheckerConcurrency, ThreadsSeeEachOthersRefreshes) {
  Counters counters;
  std::atomic<int> served{0};
  VurnKeywords checker(
      "https://s.test/k", counting_environment(counters, [&](auto&) {
        return answer_with(++served == 1 ? R"(["old"])" : R"(["new"])");
      }));
  auto on_own_thread = [&](const char* text) {
    return std::async(
               std::launch::async,
               [&, text] { return checker.verify(text, "f", std::nullopt); })
        .get();
  };
  EXPECT_TRUE(on_own_thread("old").value());
  EXPECT_TRUE(
      checker.verify("old", "f", std::nullopt).value());  // this thread's view
  // Another thread reloads the set while the old one is still fresh. This
  // thread's view holds the old set; its next check must use the new one.
  ASSERT_TRUE(std::async(std::launch::async,
                         [&] { return checker.load_cache("f", std::nullopt); })
                  .get()
                  .has_value());
  EXPECT_TRUE(checker.verify("new", "f", std::nullopt).value());
  EXPECT_FALSE(checker.verify("old", "f", std::nullopt).value());
  EXPECT_EQ(counters.exchanges.load(), 2);
}

TEST(CheckerConcurrency, LazyCompilationRacesSafely) {
  Counters counters;
  // Patterns compile on first use; the broken one is reached only when no
  // earlier pattern matches.
  VurnKeywords checker(
      "https://s.test/k", counting_environment(counters, [](auto&) {
        return answer_with(
            R"(["alpha", "b[e]ta", "(?i)gamma", "delta+", "(broken"])");
      }));
  ASSERT_TRUE(checker.load_cache("f", std::nullopt).has_value());
  std::atomic<int> wrong{0};
  testing::internal::CaptureStderr();
  run_together(8, [&](int t) {
    for (int i = 0; i < 50; ++i) {
      const bool hit = (i + t) % 2 == 0;
      const auto result =
          checker.verify(hit ? "GAMMA ray" : "nothing", "f", std::nullopt);
      if (hit ? !(result.has_value() && result.value())
              : (result.has_value() ||
                 result.error() != VurnError::InvalidPattern)) {
        ++wrong;
      }
    }
  });
  const std::string reports = testing::internal::GetCapturedStderr();
  EXPECT_EQ(wrong.load(), 0);
  // One for the stored set, whichever failing check met it first.
  EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1);
}

// A document of `bytes` (blank padding after the JSON) handed out in
// 256 KiB pieces, with a pause between, so refreshes overlap; it stops
// after `hold_after` bytes until `go` is set, if given.
class PacedBody : public http::BodyStream {
 public:
  PacedBody(std::size_t bytes, std::atomic<bool>* release, std::size_t held)
      : left(R"({"regex":{"keywords":["bad"],"preprocess":""}})"),
        go(release),
        hold_after(held) {
    left.resize(bytes, ' ');
  }
  Read read(std::string& out) override {
    if (left.empty()) return Read::End;
    if (go != nullptr && handed >= hold_after) {
      for (int k = 0; k < 10'000 && !go->load(); ++k)
        std::this_thread::sleep_for(1ms);
    }
    const std::size_t piece = std::min<std::size_t>(left.size(), 256 << 10);
    out.append(left, 0, piece);
    left.erase(0, piece);
    handed += piece;
    std::this_thread::sleep_for(1ms);
    return Read::Data;
  }

 private:
  std::string left;
  std::atomic<bool>* go;
  std::size_t hold_after;
  std::size_t handed = 0;
};

http::Outcome paced_answer(std::size_t bytes, std::atomic<bool>* go = nullptr,
                           std::size_t hold_after = 0) {
  http::Answer answer;
  answer.status = 200;
  answer.body = std::make_unique<PacedBody>(bytes, go, hold_after);
  return answer;
}

// Large bodies take one of a few places while they are read and compiled;
// small ones never wait. Every refresh still succeeds.
TEST(CheckerConcurrency, LargeRefreshesShareTheirPlaces) {
  LargeRefreshes places(2);
  Counters counters;
  Environment env = counting_environment(counters, [](const http::Request& r) {
    const bool small = r.query.front().second.front() == 's';
    return paced_answer(small ? 1000 : 3 << 20);
  });
  env.large_refreshes = &places;
  VurnKeywords checker("https://s.test/k", std::move(env));
  std::atomic<int> wrong{0};
  run_together(16, [&](int t) {
    const std::string filter = (t % 4 == 0 ? "s" : "l") + std::to_string(t);
    const auto result = checker.verify("so bad", filter, std::nullopt);
    if (!result.has_value() || !result.value()) ++wrong;
  });
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(counters.exchanges.load(), 16);
  EXPECT_GE(places.most_at_once(), 1u);
  EXPECT_LE(places.most_at_once(), 2u);
}

// With every place held, a large refresh waits until its deadline and then
// fails on its own, with a reason; the refresh that held the place is not
// disturbed.
TEST(CheckerConcurrency, NoPlaceForALargeRefreshFailsAtItsDeadline) {
  LargeRefreshes places(1);
  std::atomic<bool> go{false};
  Counters counters;
  Environment env =
      counting_environment(counters, [&go](const http::Request& r) {
        if (r.query.front().second == "holder") {
          return paced_answer(3 << 20, &go, 2 << 20);
        }
        return paced_answer(3 << 20);
      });
  env.large_refreshes = &places;
  env.refresh_deadline = 200ms;
  VurnKeywords checker("https://s.test/k", std::move(env));
  std::thread holder([&] {
    EXPECT_TRUE(checker.verify("bad", "holder", std::nullopt).has_value());
  });
  while (places.most_at_once() == 0) std::this_thread::sleep_for(1ms);
  base::clear_last_failure();
  const auto refused = checker.verify("bad", "other", std::nullopt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), VurnError::CacheRefreshError);
  EXPECT_NE(base::last_failure().find("too many large refreshes"),
            std::string::npos)
      << base::last_failure();
  go = true;
  holder.join();
  EXPECT_EQ(places.most_at_once(), 1u);
}

}  // namespace
}  // namespace vurn::keywords
