// The checker and the host's process life: a child forked while a thread of
// the parent refreshes a key checks that key and others with refreshes of its
// own, and a process that exits while its threads check ends without a
// signal. Each child runs under an alarm, so a hang fails instead of
// blocking the test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "keywords/vurn_keywords.h"
#include "tests/support/string_body.h"

namespace vurn::keywords {
namespace {

using namespace std::chrono_literals;

http::Outcome answer_with(const std::string& keywords_json) {
  return vurn::test_support::answer_with_body(
      "{\"regex\":{\"keywords\":" + keywords_json + ",\"preprocess\":\"\"}}");
}

Environment quiet_environment() {
  Environment env;
  env.write_stderr = [](std::string_view) {};
  env.write_stdout = [](std::string_view) {};
  return env;
}

// How the child `pid` ended, waiting at most 20 s (then it is killed):
// its exit status, or 128 + the signal that ended it.
int wait_bounded(pid_t pid) {
  int status = 0;
  for (int k = 0; k < 2000; ++k) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return 128 + SIGKILL;
}

TEST(CheckerFork, ChildrenNeverWaitForTheParentsRefresh) {
  const pid_t parent = getpid();
  std::mutex lock;
  std::condition_variable changed;
  bool fetching = false;
  bool release = false;
  Environment env = quiet_environment();
  env.fetch = [&](const http::Request& request) {
    // The parent's refresh of "busy" hangs until the children are done; a
    // child's own answer at once (and touch nothing of the parent's).
    if (getpid() == parent && request.query.front().second == "busy") {
      std::unique_lock<std::mutex> hold(lock);
      fetching = true;
      changed.notify_all();
      changed.wait_for(hold, 60s, [&] { return release; });
    }
    return answer_with(R"(["(?i)\\bbad\\b"])");
  };
  VurnKeywords checker("https://s.test/k", std::move(env));
  ASSERT_TRUE(checker.verify("warm bad", "other", std::nullopt).has_value());
  std::thread refreshing(
      [&] { (void)checker.verify("so bad", "busy", std::nullopt); });
  {
    std::unique_lock<std::mutex> hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 10s, [&] { return fetching; }));
  }
  for (int child = 0; child < 20; ++child) {
    SCOPED_TRACE(child);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      const auto busy = checker.verify("so BAD", "busy", std::nullopt);
      const auto other = checker.verify("fine", "other", std::nullopt);
      const auto fresh = checker.verify("bad", "new", std::nullopt);
      const bool right = busy.has_value() && busy.value() &&
                         other.has_value() && !other.value() &&
                         fresh.has_value() && fresh.value();
      _exit(right ? 0 : 1);
    }
    EXPECT_EQ(wait_bounded(pid), 0);
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    release = true;
  }
  changed.notify_all();
  refreshing.join();
}

// A checker with background refresh: its thread stays in the parent, and a
// child's own thread refreshes the child's sets when they are due.
TEST(CheckerFork, ChildStartsABackgroundThreadOfItsOwn) {
  // The clock is read by the parent's thread at any time, so it takes no
  // lock a fork could leave held in the child.
  std::atomic<std::int64_t> seconds{1'000'000};
  std::mutex lock;
  int fetches = 0;
  std::condition_variable fetched;
  Environment env = quiet_environment();
  env.clock = [&] { return WallTime{seconds.load(), 0}; };
  env.fetch = [&](const http::Request&) {
    {
      std::lock_guard<std::mutex> hold(lock);
      ++fetches;
    }
    fetched.notify_all();
    http::Answer answer = vurn::test_support::answer_with_body(
        R"({"regex":{"keywords":["bad"],"preprocess":""}})");
    answer.headers.push_back({"Cache-Control", "max-age=100"});
    return http::Outcome(std::move(answer));
  };
  env.random = [] { return 0.0; };
  env.policy.background = true;
  VurnKeywords checker("https://s.test/k", std::move(env));
  ASSERT_TRUE(checker.verify("bad", "f", std::nullopt).has_value());
  const auto refreshed_by = [&](int count) {
    std::unique_lock<std::mutex> hold(lock);
    return fetched.wait_for(hold, 5s, [&] { return fetches >= count; });
  };
  for (int child = 0; child < 5; ++child) {
    SCOPED_TRACE(child);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(10);
      seconds += 80;  // due in the child only
      // The first check starts the child's thread; the wake makes it look.
      const auto checked = checker.verify("bad", "f", std::nullopt);
      checker.wake_refresher();
      const bool right =
          checked.has_value() && checked.value() && refreshed_by(2);
      _exit(right ? 0 : 1);  // the child's thread is not joined
    }
    EXPECT_EQ(wait_bounded(pid), 0);
  }
  // The parent's thread still refreshes the parent's set.
  {
    std::lock_guard<std::mutex> hold(lock);
    EXPECT_EQ(fetches, 1);
  }
  seconds += 80;
  checker.wake_refresher();
  EXPECT_TRUE(refreshed_by(2));
}

// Children whose main thread exits while four threads check, over and over:
// the tables the checks read outlive the exit.
TEST(CheckerExit, ExitWhileThreadsCheck) {
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(20);
      Environment env = quiet_environment();
      env.fetch = [](const http::Request&) {
        return answer_with(
            R"(["(?i)\\bкот\\b", "(?i)straße", "\\w{3}\\d", "\\bx\\b"])");
      };
      auto* checker = new VurnKeywords("https://s.test/k", std::move(env));
      std::atomic<int> started{0};
      for (int t = 0; t < 4; ++t) {
        std::thread([checker, &started] {
          bool counted = false;
          for (;;) {
            (void)checker->verify("Мой КОТ и STRASSE, abc1", "f", std::nullopt);
            (void)checker->verify("ничего здесь нет", "f", std::nullopt);
            if (!counted) {
              counted = true;
              ++started;
            }
          }
        }).detach();
      }
      while (started.load() < 4) std::this_thread::yield();
      std::exit(0);
    }
    EXPECT_EQ(wait_bounded(pid), 0);
  }
}

}  // namespace
}  // namespace vurn::keywords
