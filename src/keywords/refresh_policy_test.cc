// How a checker handles expiry and failed refreshes under its policy: an
// unchanged body keeps the compiled set, stale-if-error, back-off,
// revalidation and the background thread. The clock and the service are
// scripted and shared, under a lock, by the checks and the background thread;
// every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/last_failure.h"
#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"

namespace vurn::keywords {
namespace {

using namespace std::chrono_literals;
using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  int status = 200;
  std::string body;
  Headers headers;
  bool transport_failure = false;
};

std::string document(const std::string& keyword) {
  return R"({"regex":{"keywords":[")" + keyword + R"("],"preprocess":""}})";
}

Reply set_reply(const std::string& keyword, Headers headers = {}) {
  return Reply{200, document(keyword), std::move(headers), false};
}

Reply failure_reply() { return Reply{0, "", {}, true}; }

class RefreshPolicyTest : public ::testing::Test {
 protected:
  ~RefreshPolicyTest() override {
    open_gate();
    checker.reset();  // joins the background thread, if any
  }

  void make(RefreshPolicy policy) {
    Environment env;
    env.clock = [this] {
      std::lock_guard<std::mutex> hold(lock);
      return now;
    };
    env.fetch = [this](const http::Request& request) { return serve(request); };
    env.write_stderr = [this](std::string_view line) {
      std::lock_guard<std::mutex> hold(lock);
      lines.emplace_back(line);
    };
    env.write_stdout = [](std::string_view) {};
    env.random = [] { return 0.0; };
    env.on_compile = [this] { ++compiles; };
    env.on_wait_for_refresh = [this] { ++waits; };
    env.policy = policy;
    checker =
        std::make_unique<VurnKeywords>("https://s.test/k", std::move(env));
  }

  http::Outcome serve(const http::Request& request) {
    std::unique_lock<std::mutex> hold(lock);
    Headers sent;
    for (const auto& [name, value] : request.headers)
      sent.emplace_back(name, value);
    requests.push_back(std::move(sent));
    fetching = true;
    changed.notify_all();
    changed.wait_for(hold, 10s, [&] { return !gate_closed; });
    fetching = false;
    if (replies.empty()) {
      ADD_FAILURE() << "unexpected exchange";
      return http::Failure{http::FailureKind::Io, "unexpected", std::nullopt};
    }
    Reply reply = std::move(replies.front());
    replies.pop_front();
    if (reply.transport_failure) {
      return http::Failure{http::FailureKind::Io, "transport failure",
                           std::nullopt};
    }
    http::Answer answer = test_support::answer_with_body(reply.body);
    answer.status = reply.status;
    for (auto& [name, value] : reply.headers)
      answer.headers.push_back({name, value});
    return answer;
  }

  void advance(std::chrono::milliseconds by) {
    {
      std::lock_guard<std::mutex> hold(lock);
      const auto total = static_cast<std::int64_t>(now.nanos) +
                         std::chrono::nanoseconds(by).count();
      now.seconds += total / 1'000'000'000;
      now.nanos = static_cast<std::uint32_t>(total % 1'000'000'000);
    }
    checker->wake_refresher();
  }

  void add_reply(Reply reply) {
    std::lock_guard<std::mutex> hold(lock);
    replies.push_back(std::move(reply));
  }

  std::size_t request_count() {
    std::lock_guard<std::mutex> hold(lock);
    return requests.size();
  }

  Headers request_headers(std::size_t index) {
    std::lock_guard<std::mutex> hold(lock);
    return index < requests.size() ? requests[index] : Headers{};
  }

  void close_gate() {
    std::lock_guard<std::mutex> hold(lock);
    gate_closed = true;
  }

  void open_gate() {
    {
      std::lock_guard<std::mutex> hold(lock);
      gate_closed = false;
    }
    changed.notify_all();
  }

  // Waits (at most 10 s) until the background thread is inside an exchange
  // (`inside`) or until `requests` have been made and none is under way.
  bool wait_for_fetch(bool inside, std::size_t count) {
    std::unique_lock<std::mutex> hold(lock);
    return changed.wait_for(hold, 10s, [&] {
      return fetching == inside && requests.size() >= count;
    });
  }

  // `test` until it holds, for at most 10 s.
  template <class Test>
  bool eventually(Test&& test) {
    for (int k = 0; k < 2000; ++k) {
      if (test()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  VurnResult<bool> check(std::string_view text) {
    return checker->verify(text, "f", std::nullopt);
  }

  bool matches(std::string_view text) {
    const VurnResult<bool> result = check(text);
    return result.has_value() && result.value();
  }

  SetRecord record() {
    const auto records = checker->sets();
    return records.empty() ? SetRecord{} : records.front();
  }

  std::mutex lock;
  std::condition_variable changed;
  WallTime now{1'000'000, 0};
  std::deque<Reply> replies;
  std::vector<Headers> requests;
  std::vector<std::string> lines;
  bool gate_closed = false;
  bool fetching = false;
  std::atomic<int> compiles{0};
  std::atomic<int> waits{0};
  std::unique_ptr<VurnKeywords> checker;
};

TEST_F(RefreshPolicyTest, AnUnchangedBodyKeepsTheCompiledSet) {
  make({});
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=30"}}));
  add_reply(set_reply("worse", {{"Cache-Control", "max-age=10"}}));
  EXPECT_TRUE(matches("so bad"));
  EXPECT_EQ(compiles, 1);

  advance(10s);  // expired: the same bytes again, with a new lifetime
  EXPECT_TRUE(matches("so bad"));
  EXPECT_FALSE(matches("worse"));
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(record().expires_at, (WallTime{1'000'040, 0}));
  EXPECT_EQ(record().refreshes_succeeded, 2u);

  advance(30s);  // a changed body compiles
  EXPECT_TRUE(matches("worse"));
  EXPECT_FALSE(matches("so bad"));
  EXPECT_EQ(compiles, 2);
  EXPECT_EQ(lines.size(), 3u);  // one line per refresh, as always
}

TEST_F(RefreshPolicyTest, StaleIfErrorServesTheLastSetUntilItsLimit) {
  RefreshPolicy policy;
  policy.stale_if_error = 100s;
  make(policy);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  ASSERT_TRUE(matches("bad"));

  advance(10s);  // expired, and the service is down
  add_reply(failure_reply());
  EXPECT_TRUE(matches("bad"));
  const SetRecord failing = record();
  EXPECT_TRUE(failing.stored);
  EXPECT_FALSE(failing.fresh);
  EXPECT_EQ(failing.refreshes_failed, 1u);
  EXPECT_EQ(failing.last_failure, "transport failure");

  advance(99s);  // the last instant of the grace
  add_reply(failure_reply());
  EXPECT_TRUE(matches("bad"));

  advance(1s);  // past it: the check fails as without the option
  add_reply(failure_reply());
  const VurnResult<bool> past = check("bad");
  ASSERT_FALSE(past.has_value());
  EXPECT_EQ(past.error(), VurnError::CacheRefreshError);
  EXPECT_EQ(base::last_failure(), "transport failure");

  add_reply(set_reply("worse"));  // the service is back
  EXPECT_TRUE(matches("worse"));
  EXPECT_EQ(request_count(), 5u);
}

TEST_F(RefreshPolicyTest, BackOffBoundsTheExchangesOfAFailingKey) {
  RefreshPolicy policy;
  policy.retry_min = 2s;
  policy.retry_max = 8s;
  make(policy);
  // Seconds from the start at which a burst of checks comes, and how many
  // exchanges there have been after it: waits of 2, 4, 8 and 8 s.
  const struct {
    int at;
    std::size_t exchanges;
  } schedule[] = {{0, 1},  {1, 1},  {2, 2},  {5, 2}, {6, 3},
                  {13, 3}, {14, 4}, {21, 4}, {22, 5}};
  for (int k = 0; k < 5; ++k) add_reply(failure_reply());
  int at = 0;
  for (const auto& step : schedule) {
    SCOPED_TRACE(step.at);
    advance(std::chrono::seconds(step.at - at));
    at = step.at;
    // A burst from four threads: the first check's exchange, or the wait,
    // answers all of them with the failure's code and reason.
    std::vector<std::thread> threads;
    std::atomic<int> right{0};
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 25; ++i) {
          const VurnResult<bool> result = check("bad");
          if (!result.has_value() &&
              result.error() == VurnError::CacheRefreshError &&
              base::last_failure() == "transport failure")
            ++right;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(right, 100);
    EXPECT_EQ(request_count(), step.exchanges);
  }
  // A success resets the wait: the next failure waits 2 s again.
  advance(8s);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  EXPECT_TRUE(matches("bad"));
  advance(10s);
  add_reply(failure_reply());
  EXPECT_FALSE(check("bad").has_value());
  advance(1s);
  EXPECT_FALSE(check("bad").has_value());
  EXPECT_EQ(request_count(), 7u);
  advance(1s);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  EXPECT_TRUE(matches("bad"));
  EXPECT_EQ(request_count(), 8u);
  EXPECT_EQ(lines.size(), 8u);  // no line without an exchange
}

TEST_F(RefreshPolicyTest, BackOffWithStaleIfErrorAnswersFromTheStaleSet) {
  RefreshPolicy policy;
  policy.retry_min = 5s;
  policy.retry_max = 5s;
  policy.stale_if_error = 60s;
  make(policy);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  ASSERT_TRUE(matches("bad"));
  advance(10s);
  add_reply(failure_reply());
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(matches("bad"));
  advance(4s);
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(matches("bad"));
  EXPECT_EQ(request_count(), 2u);
  advance(1s);
  add_reply(set_reply("worse", {{"Cache-Control", "max-age=10"}}));
  EXPECT_TRUE(matches("worse"));
  EXPECT_EQ(request_count(), 3u);
}

TEST_F(RefreshPolicyTest, RevalidationSendsTheValidatorsAndTakesA304) {
  RefreshPolicy policy;
  policy.revalidate = true;
  make(policy);
  const std::string date = "Sun, 13 Dec 2026 10:00:00 GMT";
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"},
                              {"ETag", "\"v1\""},
                              {"Last-Modified", date}}));
  ASSERT_TRUE(matches("bad"));
  EXPECT_EQ(request_headers(0), Headers{});

  // Not modified: the set is kept, compiled once, with the 304's lifetime.
  advance(10s);
  add_reply({304, "", {{"Cache-Control", "max-age=50"}}, false});
  EXPECT_TRUE(matches("bad"));
  EXPECT_EQ(request_headers(1), (Headers{{"If-None-Match", "\"v1\""},
                                         {"If-Modified-Since", date}}));
  EXPECT_EQ(compiles, 1);
  EXPECT_EQ(record().expires_at, (WallTime{1'000'060, 0}));
  EXPECT_TRUE(record().fresh);

  // Modified: the new set, and its own validators next time.
  advance(50s);
  add_reply(set_reply("worse",
                      {{"Cache-Control", "max-age=10"}, {"ETag", "\"v2\""}}));
  EXPECT_TRUE(matches("worse"));
  EXPECT_FALSE(matches("bad"));
  EXPECT_EQ(compiles, 2);
  advance(10s);
  add_reply({304, "", {}, false});
  EXPECT_TRUE(matches("worse"));
  EXPECT_EQ(request_headers(3), (Headers{{"If-None-Match", "\"v2\""}}));
  EXPECT_EQ(lines.size(), 4u);
}

TEST_F(RefreshPolicyTest, WithoutRevalidationNoValidatorIsSent) {
  make({});
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"},
                              {"ETag", "\"v1\""},
                              {"Last-Modified", "x"}}));
  ASSERT_TRUE(matches("bad"));
  advance(10s);
  // A 304 to a request without validators is no renewal: as before, its
  // empty body is no document.
  add_reply({304, "", {}, false});
  const VurnResult<bool> result = check("bad");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), VurnError::ParseError);
  EXPECT_EQ(request_headers(1), Headers{});
}

TEST_F(RefreshPolicyTest, BackgroundRefreshReplacesTheSetWhileChecksGoOn) {
  RefreshPolicy policy;
  policy.background = true;
  make(policy);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=100"}}));
  ASSERT_TRUE(matches("bad"));  // the first load is the check's own

  // At 80 % of the lifetime the thread refreshes; its exchange hangs.
  close_gate();
  add_reply(set_reply("worse", {{"Cache-Control", "max-age=100"}}));
  advance(79s);
  EXPECT_EQ(request_count(), 1u);
  advance(1s);
  ASSERT_TRUE(wait_for_fetch(true, 2));
  // Checks meanwhile answer at once from the current set.
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(matches("so bad"));
  EXPECT_EQ(waits, 0);

  open_gate();
  EXPECT_TRUE(eventually([&] { return matches("worse"); }));
  EXPECT_FALSE(matches("so bad"));
  EXPECT_EQ(compiles, 2);
  EXPECT_EQ(waits, 0);
  EXPECT_EQ(request_count(), 2u);
  EXPECT_EQ(record().expires_at, (WallTime{1'000'180, 0}));
}

TEST_F(RefreshPolicyTest, BackgroundRetriesWhileChecksAnswerFromTheStaleSet) {
  RefreshPolicy policy;
  policy.background = true;
  policy.stale_if_error = 600s;
  policy.retry_min = 4s;
  policy.retry_max = 60s;
  make(policy);
  add_reply(set_reply("bad", {{"Cache-Control", "max-age=10"}}));
  ASSERT_TRUE(matches("bad"));

  add_reply(failure_reply());
  advance(8s);  // due: the thread's refresh fails; retry at 12 s
  ASSERT_TRUE(wait_for_fetch(false, 2));
  ASSERT_TRUE(eventually([&] { return record().refreshes_failed == 1; }));
  advance(3s);  // the set expired at 10 s: checks answer from it
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(matches("bad"));
  EXPECT_EQ(request_count(), 2u);

  add_reply(set_reply("worse", {{"Cache-Control", "max-age=10"}}));
  advance(1s);  // the retry
  EXPECT_TRUE(eventually([&] { return matches("worse"); }));
  EXPECT_EQ(request_count(), 3u);
  EXPECT_EQ(waits, 0);
}

}  // namespace
}  // namespace vurn::keywords
