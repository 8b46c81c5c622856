// Checker objects through the shared library, as embedders use them: two
// checkers side by side against two services, each option's bounds and
// effect, the log sink against the streams (in child processes whose
// descriptors 1 and 2 are files), text with NUL bytes, the sets() figures,
// and a checker freed after a failed refresh.
#include "vurn/checker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "scripted_server.h"
#include "vurn/keywords_c.h"

namespace {

using std::chrono::milliseconds;
using vurn::Checker;
using vurn::CheckerOptions;
using vurn::test_support::cert_path;
using vurn::test_support::expected_get;
using vurn::test_support::read_file;
using vurn::test_support::ScriptedServer;
using vurn::test_support::Step;
using vurn::test_support::Transport;
using vurn::test_support::with_length;
using Problems = std::vector<std::string>;

// Head of a 200 reply whose Cache-Control gives a 600-second lifetime; the tests pass it to
// with_length together with a body.
const std::string OK = "HTTP/1.1 200 OK\r\nCache-Control: max-age=600\r\n";

// Takes a comma-separated list of JSON string literals. For example, R"("bad","worse")" gives
// {"regex":{"keywords":["bad","worse"],"preprocess":"x"}}.
std::string document(const std::string& keywords) {
  return R"({"regex":{"keywords":[)" + keywords + R"(],"preprocess":"x"}})";
}

// user_info goes in verbatim before the host, so it must end with '@' when it is given, as in
// "u:p@".
std::string endpoint(const ScriptedServer& server,
                     const std::string& user_info = "") {
  return "http://" + user_info + "127.0.0.1:" + std::to_string(server.port()) +
         "/keywords";
}

Checker make(CheckerOptions options) {
  // A default LogSink is used only when the caller set none, so tests that install a sink keep it.
  if (!options.log) options.log = vurn::LogSink{};  // tests stay quiet
  auto made = Checker::create(options);
  EXPECT_TRUE(made.has_value()) << made.reason();
  return std::move(made).value();
}

TEST(Checker, TwoCheckersWithTheirOwnServicesCredentialsAndTrust) {
  // Each service expects its own Authorization value and a Host of localhost with the port, so a
  // request with the other checker's credentials would not match its script.
  const auto get = [](const char* filter, const char* authorization) {
    return expected_get(std::string("/keywords?filter=") + filter,
                        "localhost:{port}", authorization);
  };
  ScriptedServer first(
      {{get("chat", "YWxpY2U6b25l"), {with_length(OK, document(R"("bad")"))}}},
      Transport::Tls);
  ScriptedServer second(
      {{get("chat", "Ym9iOnR3bw=="), {with_length(OK, document(R"("good")"))}}},
      Transport::Tls);
  // No request is scripted, because carol's TLS handshake fails before any request is sent.
  ScriptedServer untrusted({{"", {}}}, Transport::Tls);
  const auto https = [](const ScriptedServer& server, const char* user) {
    return "https://" + std::string(user) +
           "@localhost:" + std::to_string(server.port()) + "/keywords";
  };
  CheckerOptions a, b, c;
  a.url = https(first, "alice:one");
  a.ca_file = cert_path("ca.pem");
  b.url = https(second, "bob:two");
  b.ca_pem = read_file(cert_path("ca.pem"));
  c.url = https(untrusted, "carol:three");  // built-in roots only
  const Checker alice = make(a), bob = make(b), carol = make(c);

  // The same filter, two services, two answers; each cache its own.
  EXPECT_TRUE(alice.match("a bad word", "chat", nullptr).value());
  // bob's service lists only "good", so the same text and filter that match for alice do not match
  // here; each checker keeps its own set for "chat".
  EXPECT_FALSE(bob.match("a bad word", "chat", nullptr).value());
  EXPECT_TRUE(bob.match("a good word", "chat", nullptr).value());
  EXPECT_FALSE(alice.match("a good word", "chat", nullptr).value());
  // Without ca_file or ca_pem, the test CA is not trusted, so carol's refresh is expected to fail
  // at certificate verification.
  const auto refused = carol.match("a bad word", "chat", nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), VurnError::CacheRefreshError);
  EXPECT_EQ(refused.reason().rfind("TLS: certificate verify failed", 0), 0u)
      << refused.reason();
  EXPECT_EQ(first.finish(), Problems{});
  EXPECT_EQ(second.finish(), Problems{});
  EXPECT_EQ(untrusted.finish(), Problems{});
}

TEST(Checker, RefusedOptionsGiveNoCheckerAndTheReason) {
  const std::string url = "http://127.0.0.1:9/keywords";
  struct Case {
    const char* name;
    std::function<void(CheckerOptions&)> set;
    VurnError error;
    const char* reason;  // the reason starts with it
  };
  // Each case changes one field of options that otherwise hold only the url, so the refusal
  // belongs to that field. Reasons are matched as prefixes.
  const Case cases[] = {
      {"no endpoint", [](CheckerOptions& o) { o.url.reset(); },
       VurnError::AuthOrUrlMissing, "neither url nor auth is set"},
      {"both endpoints", [](CheckerOptions& o) { o.auth = "u:p"; },
       VurnError::AuthOrUrlMissing, "both url and auth are set"},
      {"bad url", [](CheckerOptions& o) { o.url = "http://[::1"; },
       VurnError::InvalidUrl, "url is not a valid URL"},
      {"url not UTF-8", [](CheckerOptions& o) { o.url = "http://\xff/"; },
       VurnError::InvalidInput, "url is not valid UTF-8"},
      {"connect budget 0",
       [](CheckerOptions& o) { o.connect_budget = milliseconds(0); },
       VurnError::InvalidInput, "connect_budget is 0 ms"},
      {"idle limit too long",
       [](CheckerOptions& o) { o.idle_limit = milliseconds(600'001); },
       VurnError::InvalidInput, "idle_limit is 600001 ms"},
      {"negative deadline",
       [](CheckerOptions& o) { o.refresh_deadline = milliseconds(-1); },
       VurnError::InvalidInput, "refresh_deadline is -1 ms"},
      {"no body", [](CheckerOptions& o) { o.max_body = 0; },
       VurnError::InvalidInput, "max_body is 0 bytes"},
      {"body past 64 MiB",
       [](CheckerOptions& o) { o.max_body = vurn::MAX_BODY_LIMIT + 1; },
       VurnError::InvalidInput, "max_body is 67108865 bytes"},
      {"missing CA file",
       [](CheckerOptions& o) { o.ca_file = "/nonexistent/ca.pem"; },
       VurnError::InvalidInput, "cannot open the CA file"},
      {"PEM without a certificate",
       [](CheckerOptions& o) { o.ca_pem = "not a certificate"; },
       VurnError::InvalidInput, "ca_pem holds no certificate"},
      {"PEM past 1 MiB",
       [](CheckerOptions& o) { o.ca_pem = std::string((1 << 20) + 1, 'x'); },
       VurnError::InvalidInput, "ca_pem is larger than 1 MiB"},
      {"both CA forms",
       [](CheckerOptions& o) {
         o.ca_file = cert_path("ca.pem");
         o.ca_pem = read_file(cert_path("ca.pem"));
       },
       VurnError::InvalidInput, "both ca_file and ca_pem are set"},
      {"stale past a week",
       [](CheckerOptions& o) {
         o.stale_if_error = vurn::MAX_STALE_IF_ERROR + std::chrono::seconds(1);
       },
       VurnError::InvalidInput, "stale_if_error is 604801 s"},
      {"negative stale",
       [](CheckerOptions& o) { o.stale_if_error = std::chrono::seconds(-1); },
       VurnError::InvalidInput, "stale_if_error is -1 s"},
      {"retry from 0 s",
       [](CheckerOptions& o) {
         o.retry_after =
             vurn::RetryAfter{std::chrono::seconds(0), std::chrono::seconds(5)};
       },
       VurnError::InvalidInput, "retry_after is 0 to 5 s"},
      {"retry min above max",
       [](CheckerOptions& o) {
         o.retry_after =
             vurn::RetryAfter{std::chrono::seconds(9), std::chrono::seconds(5)};
       },
       VurnError::InvalidInput, "retry_after is 9 to 5 s"},
      {"retry past a day",
       [](CheckerOptions& o) {
         o.retry_after = vurn::RetryAfter{std::chrono::seconds(1),
                                          std::chrono::seconds(86401)};
       },
       VurnError::InvalidInput, "retry_after is 1 to 86401 s"},
  };
  // create is expected to return no checker, the case's error, and a reason that begins with the
  // case's text.
  for (const Case& c : cases) {
    CheckerOptions options;
    options.url = url;
    c.set(options);
    const auto made = Checker::create(options);
    ASSERT_FALSE(made.has_value()) << c.name;
    EXPECT_EQ(made.error(), c.error) << c.name;
    EXPECT_EQ(made.reason().rfind(c.reason, 0), 0u)
        << c.name << ": " << made.reason();
  }
  // The bounds themselves are accepted.
  CheckerOptions edges;
  // Each limit at its own bound must be accepted, in contrast to the cases just past it.
  edges.url = url;
  edges.connect_budget = vurn::MIN_TIME_LIMIT;
  edges.idle_limit = vurn::MAX_TIME_LIMIT;
  edges.refresh_deadline = vurn::MAX_TIME_LIMIT;
  edges.max_body = vurn::MAX_BODY_LIMIT;
  EXPECT_TRUE(Checker::create(edges).has_value());
  // max_body returns to 1, the smallest accepted size, while the stale and retry bounds are tried.
  edges.max_body = 1;
  edges.stale_if_error = vurn::MAX_STALE_IF_ERROR;
  // A retry range whose minimum equals its maximum is accepted; only a minimum above the maximum
  // is refused.
  edges.retry_after =
      vurn::RetryAfter{vurn::MIN_RETRY_AFTER, vurn::MIN_RETRY_AFTER};
  EXPECT_TRUE(Checker::create(edges).has_value());
  edges.retry_after =
      vurn::RetryAfter{vurn::MIN_RETRY_AFTER, vurn::MAX_RETRY_AFTER};
  EXPECT_TRUE(Checker::create(edges).has_value());

  // Through C: NULL and the reason, truncated to the buffer.
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(options, url.c_str());
  // A 24-byte buffer keeps 23 characters and a NUL, so "connect_budget is " (18 characters) leaves
  // room for only 5 digits of the number.
  c_vurn_keywords_options_set_connect_budget_ms(options, UINT64_MAX);
  char reason[24];
  EXPECT_EQ(c_vurn_keywords_checker_new(options, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "connect_budget is 92233");
  // Null options are refused with a reason that fits the buffer whole.
  EXPECT_EQ(c_vurn_keywords_checker_new(nullptr, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "options are required");
  c_vurn_keywords_options_set_connect_budget_ms(options, 5);
  c_vurn_keywords_options_set_retry_after_s(options, 3, 2);
  EXPECT_EQ(c_vurn_keywords_checker_new(options, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "retry_after is 3 to 2 s");
  c_vurn_keywords_options_set_retry_after_s(options, 0, 0);  // unset again
  // Only stale_if_error is out of range now, so the same truncation names that field.
  c_vurn_keywords_options_set_stale_if_error_s(options, UINT64_MAX);
  EXPECT_EQ(c_vurn_keywords_checker_new(options, reason, sizeof reason),
            nullptr);
  EXPECT_STREQ(reason, "stale_if_error is 92233");
  c_vurn_keywords_options_set_stale_if_error_s(options, 60);
  // Turning on background refresh and revalidation does not stop creation once every bound holds.
  c_vurn_keywords_options_set_background_refresh(options, 1);
  c_vurn_keywords_options_set_revalidate(options, 1);
  vurn_keywords_checker* checker =
      c_vurn_keywords_checker_new(options, reason, sizeof reason);
  c_vurn_keywords_options_free(options);  // the checker keeps its own copy
  EXPECT_NE(checker, nullptr);
  // On success the reason buffer is set to an empty string.
  EXPECT_STREQ(reason, "");
  c_vurn_keywords_checker_free(checker);
}

TEST(Checker, LimitsEndTheirOwnChecksExchanges) {
  const std::string head = "HTTP/1.1 200 OK\r\n";
  // A head that never ends, a body past the size limit, a chunked body that
  // drips for seconds: each checker's own limit ends its exchange.
  ScriptedServer stalled({{expected_get("/keywords?filter=chat"),
                           {head},
                           true,
                           milliseconds(3000)}});
  ScriptedServer large({{expected_get("/keywords?filter=chat"),
                         {with_length(OK, document(R"("bad")"))}}});
  ScriptedServer dripping(
      {{expected_get("/keywords?filter=chat"),
        {head + "Transfer-Encoding: chunked\r\n\r\n", "1\r\na\r\n"},
        true,
        milliseconds(0),
        400}});
  // Each options value gets only its own limit, set far below the defaults, so each exchange ends
  // by the one limit its case names.
  CheckerOptions idle, small, deadline;
  idle.url = endpoint(stalled);
  idle.idle_limit = milliseconds(100);
  small.url = endpoint(large);
  small.max_body = 10;
  deadline.url = endpoint(dripping);
  deadline.refresh_deadline = milliseconds(300);
  const struct {
    CheckerOptions options;
    VurnError error;
    const char* reason;
  } cases[] = {
      {idle, VurnError::CacheRefreshError, "no progress for 100 ms"},
      {small, VurnError::ParseError, "body larger than 10 bytes"},
      {deadline, VurnError::CacheRefreshError, "deadline"},
  };
  // Each case gets a fresh checker, so one exchange's failure has no effect on the next.
  for (const auto& c : cases) {
    const Checker checker = make(c.options);
    const auto started = std::chrono::steady_clock::now();
    // The first check of "chat" has nothing stored, so it must refresh and meet the server's
    // behaviour.
    const auto result = checker.match("bad", "chat", nullptr);
    ASSERT_FALSE(result.has_value()) << c.reason;
    EXPECT_EQ(result.error(), c.error) << result.reason();
    EXPECT_NE(result.reason().find(c.reason), std::string::npos)
        << result.reason();
    // Far below the defaults (30 and 60 seconds).
    EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2500));
  }
  EXPECT_EQ(large.finish(), Problems{});
}

// Runs `body` in a child process whose descriptors 1 and 2 are files, and
// gives back what reached each, and the child's exit status (-1: killed).
struct ChildStreams {
  int status = -1;
  std::string out, err;
};

ChildStreams run_with_files(const std::function<int()>& body) {
  // mkstemp replaces the XXXXXX with a unique suffix and returns a descriptor open for writing,
  // which the child inherits across fork.
  char out_path[] = "/tmp/vurn-checker-out-XXXXXX";
  char err_path[] = "/tmp/vurn-checker-err-XXXXXX";
  const int out = ::mkstemp(out_path);
  const int err = ::mkstemp(err_path);
  const pid_t pid = ::fork();
  // In the child, descriptors 1 and 2 become the two files, and _exit passes on body's result as
  // the exit status.
  if (pid == 0) {
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::_exit(body());
  }
  ChildStreams streams;
  int status = 0;
  // Bounded: the child's refreshes end within a second on loopback.
  for (int waited = 0; waited < 3000; ++waited) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) streams.status = WEXITSTATUS(status);
      break;
    }
    if (waited == 2999) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
    std::this_thread::sleep_for(milliseconds(10));
  }
  ::close(out);
  ::close(err);
  streams.out = read_file(out_path);
  streams.err = read_file(err_path);
  ::unlink(out_path);
  ::unlink(err_path);
  return streams;
}

// A script that makes every kind of line: a refresh line per key, a fault
// report for a pattern that does not compile and one for input that is not
// UTF-8, and a status report for an error status.
std::vector<Step> every_kind_of_line() {
  // Two exchanges: "broken" gets a set whose second keyword does not compile, and "down" gets a
  // 500 with an empty body.
  return {
      {expected_get("/keywords?filter=broken"),
       {with_length(OK, document(R"("bad","(unclosed")"))}},
      {expected_get("/keywords?filter=down"),
       {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}}};
}

// The script's checks; true when each answered as it should.
bool check_every_kind(const Checker& checker) {
  // Runs in order: broken, then down, then malformed input against "broken". The script has no
  // third exchange, so the last call must be answered without a request.
  const auto broken = checker.match("fine", "broken", nullptr);
  const auto down = checker.match("fine", "down", nullptr);
  const auto malformed = checker.match("\xff", "broken", nullptr);
  return !broken.has_value() && broken.error() == VurnError::InvalidPattern &&
         !down.has_value() && down.error() == VurnError::CacheRefreshError &&
         !malformed.has_value() && malformed.error() == VurnError::InvalidInput;
}

// The lines of `text`, each with its line feed, with the port as {port}.
std::vector<std::string> lines_of(std::string text, std::uint16_t port) {
  // Every run of the port's digits becomes {port}, so output from servers on different ports
  // compares equal. "{port}" has no digits, so the search loop ends.
  const std::string number = std::to_string(port);
  for (std::size_t at; (at = text.find(number)) != std::string::npos;)
    text.replace(at, number.size(), "{port}");
  std::vector<std::string> lines;
  // Each line keeps its line feed. The text is taken to end with one, as every line written here
  // does.
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

// Lines sorted by the stream their kind would reach if no sink were set.
struct SinkLines {
  std::vector<std::string> out, err;  // by the stream the kind would reach
};

// Status lines go to out and every other kind to err. A line feed is added so these lines compare,
// line for line, with what lines_of splits from the streams.
void to_lines(void* user, int kind, const char* line, std::size_t length) {
  auto* lines = static_cast<SinkLines*>(user);
  (kind == VURN_KEYWORDS_LOG_STATUS ? lines->out : lines->err)
      .push_back(std::string(line, length) + "\n");
}

// The checks run in child processes whose descriptors 1 and 2 are files, because the streams are
// written at descriptor level and could not be told apart from the test's own output otherwise.
TEST(Checker, TheSinkGetsExactlyTheLinesOfTheStreamsAndNullSilencesThem) {
  // Unset: the lines reach descriptors 1 and 2, as the process-wide
  // checker writes them.
  ScriptedServer streamed(every_kind_of_line());
  CheckerOptions options;
  options.url = endpoint(streamed);
  const ChildStreams streams = run_with_files([&] {
    auto checker = Checker::create(options);
    return checker.has_value() && check_every_kind(checker.value()) ? 0 : 1;
  });
  EXPECT_EQ(streams.status, 0);
  EXPECT_EQ(streamed.finish(), Problems{});
  // Four lines on err (a refresh line for each of the two keys and two fault reports) and one
  // status line on out.
  ASSERT_EQ(lines_of(streams.err, streamed.port()).size(), 4u) << streams.err;
  ASSERT_EQ(lines_of(streams.out, streamed.port()).size(), 1u) << streams.out;

  // A sink: the same lines, none on the streams.
  ScriptedServer sunk(every_kind_of_line());
  SinkLines lines;
  options.url = endpoint(sunk);
  options.log = vurn::LogSink{to_lines, &lines};
  {
    // The capture checks that, with a sink set, nothing also reaches stdout or stderr.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_TRUE(check_every_kind(make(options)));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
  EXPECT_EQ(sunk.finish(), Problems{});
  // The sink's err lines are joined and split again, so the comparison with the stream output uses
  // the same rules on both sides.
  EXPECT_EQ(lines_of(streams.err, streamed.port()),
            lines_of(
                [&] {
                  std::string all;
                  for (const auto& line : lines.err) all += line;
                  return all;
                }(),
                sunk.port()));
  // Only the first status line from the sink is compared, because the stream run printed exactly
  // one.
  EXPECT_EQ(lines_of(streams.out, streamed.port()),
            lines_of(lines.out.empty() ? "" : lines.out[0], sunk.port()));

  // A null sink: nothing reaches descriptors 1 and 2.
  ScriptedServer silenced(every_kind_of_line());
  options.url = endpoint(silenced);
  options.log = vurn::LogSink{};
  const ChildStreams silent = run_with_files([&] {
    auto checker = Checker::create(options);
    return checker.has_value() && check_every_kind(checker.value()) ? 0 : 1;
  });
  EXPECT_EQ(silent.status, 0);
  EXPECT_EQ(silent.out, "");
  EXPECT_EQ(silent.err, "");
  EXPECT_EQ(silenced.finish(), Problems{});
}

TEST(Checker, AnUnchangedBrokenSetIsReportedAgainAfterEachRefresh) {
  // A lifetime of zero: each check refreshes, and gets the same bytes.
  const std::string head = "HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\n";
  // The pattern "(" does not compile. The lifetime of zero makes the second check fetch the same
  // body again.
  const std::string broken = with_length(head, document(R"("(")"));
  ScriptedServer server({{expected_get("/keywords?filter=chat"), {broken}},
                         {expected_get("/keywords?filter=chat"), {broken}}});
  CheckerOptions options;
  options.url = endpoint(server);
  SinkLines lines;
  options.log = vurn::LogSink{to_lines, &lines};
  const Checker checker = make(options);
  for (int round = 0; round < 2; ++round) {
    const auto result = checker.match("text", "chat", nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), VurnError::InvalidPattern);
  }
  EXPECT_EQ(server.finish(), Problems{});
  // Each refresh: its line, and the broken pattern reported again.
  ASSERT_EQ(lines.err.size(), 4u);
  EXPECT_EQ(lines.err[0].rfind("[vurn-keywords] Loading", 0), 0u);
  EXPECT_NE(lines.err[1].find("fault: Invalid pattern"), std::string::npos)
      << lines.err[1];
  EXPECT_EQ(lines.err[2], lines.err[0]);
  EXPECT_EQ(lines.err[3], lines.err[1]);
}

TEST(Checker, RevalidationOnTheWire) {
  // The first reply is stale at once and gives both validators, so the next check must send a
  // conditional request.
  const std::string head =
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\nETag: \"v1\"\r\n"
      "Last-Modified: Sun, 13 Dec 2026 10:00:00 GMT\r\n";
  const std::string plain = expected_get("/keywords?filter=chat");
  // The plain request with its closing blank line (the last two bytes) removed, then both
  // validator headers and a new blank line.
  const std::string conditional =
      plain.substr(0, plain.size() - 2) +
      "If-None-Match: \"v1\"\r\n"
      "If-Modified-Since: Sun, 13 Dec 2026 10:00:00 GMT\r\n\r\n";
  ScriptedServer server(
      {{plain, {with_length(head, document(R"("bad")"))}},
       {conditional,
        {"HTTP/1.1 304 Not Modified\r\nCache-Control: max-age=600\r\n\r\n"}}});
  CheckerOptions options;
  options.url = endpoint(server);
  options.revalidate = true;
  const Checker checker = make(options);
  EXPECT_TRUE(checker.match("a bad word", "chat", nullptr).value());
  EXPECT_TRUE(checker.match("so bad", "chat", nullptr).value());
  // The 304 gave a 600-second lifetime, so this third check is answered from the stored set with
  // no exchange.
  EXPECT_FALSE(checker.match("fine", "chat", nullptr).value());
  EXPECT_EQ(server.finish(), Problems{});
  const auto sets = checker.sets();
  ASSERT_TRUE(sets.has_value());
  ASSERT_EQ(sets.value().size(), 1u);
  EXPECT_TRUE(sets.value()[0].fresh);  // the 304's lifetime
  // The 304 counts as a successful refresh, next to the first full reply.
  EXPECT_EQ(sets.value()[0].refreshes_succeeded, 2u);
}

// Threads of this process that block SIGTERM.
int threads_blocking_sigterm() {
  int count = 0;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      // SigBlk is a hex mask where bit n-1 stands for signal n, so SIGTERM (15) is bit 14.
      // substr(7) skips the label, and stoull skips the tab that follows.
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // A thread glibc is just starting blocks every signal for an instant,
      // its own internal one (32) included; a mask set through
      // pthread_sigmask never holds that one.
      const bool internal = (mask & (1ULL << 31)) != 0;
      if ((mask & (1ULL << (SIGTERM - 1))) != 0 && !internal) ++count;
    }
  }
  return count;
}

TEST(Checker, BackgroundRefreshOnTheRealClockAndFree) {
  // A lifetime of one second: the checker's thread refreshes the set at 70
  // to 80 % of it while the checks go on, then free joins the thread.
  const std::string head = "HTTP/1.1 200 OK\r\nCache-Control: max-age=1\r\n";
  const std::string get = expected_get("/keywords?filter=chat");
  // The second reply replaces "bad" with "worse". Only the background thread can fetch it, because
  // the checks see a set that is still fresh.
  ScriptedServer server(
      {{get, {with_length(head, document(R"("bad")"))}},
       {get, {with_length(OK, document(R"("worse")"))}}});  // 600 s
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(options, endpoint(server).c_str());
  c_vurn_keywords_options_set_log_sink(options, nullptr, nullptr);
  c_vurn_keywords_options_set_background_refresh(options, 1);
  vurn_keywords_checker* checker =
      c_vurn_keywords_checker_new(options, nullptr, 0);
  c_vurn_keywords_options_free(options);
  ASSERT_NE(checker, nullptr);
  const auto check = [&](const char* text) {
    return c_vurn_keywords_checker_match(checker, text, std::strlen(text),
                                         "chat", nullptr, nullptr, 0);
  };
  // Counted before the first check, so the checker's own thread is expected only in the later
  // count.
  const int blocking_before = threads_blocking_sigterm();
  EXPECT_EQ(check("so bad"), 1);
  bool replaced = false;
  // Up to 500 rounds of 10 ms, about 5 s. "worse" matches only once the refreshed set has replaced
  // the first.
  for (int k = 0; k < 500 && !replaced; ++k) {  // at most 5 s
    replaced = check("worse") == 1;
    if (!replaced) std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_TRUE(replaced);
  // The checker's own thread, which replaced the set, takes none of the
  // host's signals.
  EXPECT_EQ(threads_blocking_sigterm(), blocking_before + 1);
  EXPECT_EQ(server.finish(), Problems{});
  c_vurn_keywords_checker_free(checker);
}

TEST(Checker, TextIsPointerAndLengthWithNulBytesSearched) {
  ScriptedServer server({{expected_get("/keywords?filter=chat"),
                          {with_length(OK, document(R"("bad")"))}}});
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(options, endpoint(server).c_str());
  c_vurn_keywords_options_set_log_sink(options, nullptr, nullptr);
  vurn_keywords_checker* checker =
      c_vurn_keywords_checker_new(options, nullptr, 0);
  c_vurn_keywords_options_free(options);
  ASSERT_NE(checker, nullptr);
  char error[128];
  const struct {
    std::string text;
    std::size_t length;
    std::int64_t answer;
  } cases[] = {
      {std::string("a\0 bad", 6), 6, 1},  // the keyword after the NUL
      {"bad", 2, 0},                      // only the given bytes
      {std::string("\0\xff", 2), 2, VURN_KEYWORDS_INVALID_INPUT},
      {"", 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(
        c_vurn_keywords_checker_match(checker, c.text.data(), c.length, "chat",
                                      nullptr, error, sizeof error),
        c.answer)
        << error;
  }
  // A null pointer with length 0 reads as empty text; with length 1 it is refused.
  EXPECT_EQ(c_vurn_keywords_checker_match(checker, nullptr, 0, "chat", nullptr,
                                          error, sizeof error),
            0);
  EXPECT_EQ(c_vurn_keywords_checker_match(checker, nullptr, 1, "chat", nullptr,
                                          error, sizeof error),
            VURN_KEYWORDS_INVALID_INPUT);
  EXPECT_STREQ(error, "input is required");
  vurn_keywords_hit hit{};
  // Offsets count bytes: 'a' 0, NUL 1, space 2, so "bad" spans 3 to 6, end exclusive. Index 0 is
  // the document's first keyword.
  EXPECT_EQ(c_vurn_keywords_checker_find(checker, "a\0 bad!", 7, "chat",
                                         nullptr, &hit, error, sizeof error),
            1);
  EXPECT_EQ(hit.keyword_index, 0);
  EXPECT_EQ(hit.start, 3u);
  EXPECT_EQ(hit.end, 6u);
  c_vurn_keywords_checker_free(checker);
  EXPECT_EQ(server.finish(), Problems{});
}

// Globals, because the C callback here is a plain function with no user pointer. Clear both before
// each collection.
std::vector<vurn_keywords_set_info> infos;
std::vector<std::string> texts;  // the strings of `infos`, kept
// Stores a copy of each info and a text joining filter, version ("-" when null) and last_failure
// with '|', for example "down|v|status 503 from ...".
void collect_set(void*, const vurn_keywords_set_info* info) {
  infos.push_back(*info);
  texts.push_back(std::string(info->filter) + "|" +
                  (info->version ? info->version : "-") + "|" +
                  info->last_failure);
}

TEST(Checker, SetsTellWhatTheCheckerHolds) {
  const std::string stale_head =
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=0\r\n";
  ScriptedServer server(
      {{expected_get("/keywords?filter=chat&version=2"),
        {with_length(OK, document(R"("bad","worse")"))}},
       {expected_get("/keywords?filter=down"),
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}},
       {expected_get("/keywords?filter=stale"),
        {with_length(stale_head, document(R"("bad")"))}},
       {expected_get("/keywords?filter=stale"),
        {with_length(stale_head, document(R"("bad")"))}}});
  CheckerOptions options;
  options.url = endpoint(server);
  const Checker checker = make(options);
  // Seconds since the epoch; expires_at and last_failure_at are compared against it.
  const std::int64_t before = std::time(nullptr);
  // chat, version 2: five checks on two threads, three of them matching,
  // and a find.
  std::thread other([&] {
    // Five checks in all, two on another thread, two here and the find, with three hits: "bad",
    // "worse" and the find's. The preload after them adds none.
    EXPECT_TRUE(checker.match("bad", "chat", "2").value());
    EXPECT_FALSE(checker.match("fine", "chat", "2").value());
  });
  other.join();
  EXPECT_TRUE(checker.match("worse", "chat", "2").value());
  EXPECT_FALSE(checker.match("good", "chat", "2").value());
  EXPECT_TRUE(checker.find("so bad", "chat", "2").value().has_value());
  EXPECT_TRUE(checker.preload("chat", "2").has_value());  // not a check
  // down: a failed refresh, no set.
  EXPECT_EQ(checker.match("bad", "down", nullptr).error(),
            VurnError::CacheRefreshError);
  // stale: stored already expired, so each check refreshes.
  EXPECT_TRUE(checker.match("bad", "stale", nullptr).value());
  EXPECT_TRUE(checker.match("bad", "stale", nullptr).value());
  EXPECT_EQ(server.finish(), Problems{});

  vurn_keywords_checker* handle = nullptr;
  // A null handle is refused before the callback is used.
  ASSERT_EQ(c_vurn_keywords_checker_sets(handle, collect_set, nullptr),
            VURN_KEYWORDS_INVALID_INPUT);
  const auto sets = checker.sets();
  ASSERT_TRUE(sets.has_value());
  // The failed "down" key has an entry of its own, although no set was stored for it.
  ASSERT_EQ(sets.value().size(), 3u);
  for (const vurn::SetInfo& set : sets.value()) {
    SCOPED_TRACE(set.filter);
    if (set.filter == "chat") {
      EXPECT_EQ(set.version, "2");
      EXPECT_TRUE(set.stored && set.fresh);
      EXPECT_GE(set.expires_at, before + 600);
      EXPECT_EQ(set.keyword_count, 2u);
      EXPECT_GT(set.memory_bytes, 0u);
      EXPECT_EQ(set.refreshes_succeeded, 1u);
      EXPECT_EQ(set.refreshes_failed, 0u);
      EXPECT_EQ(set.last_failure, "");
      EXPECT_EQ(set.checks, 5u);
      EXPECT_EQ(set.matches, 3u);
    } else if (set.filter == "down") {
      EXPECT_EQ(set.version, std::nullopt);
      EXPECT_FALSE(set.stored || set.fresh);
      EXPECT_EQ(set.expires_at, 0);
      EXPECT_EQ(set.refreshes_succeeded, 0u);
      EXPECT_EQ(set.refreshes_failed, 1u);
      EXPECT_EQ(set.last_failure, "status 500 from " + endpoint(server));
      EXPECT_GE(set.last_failure_at, before);
      EXPECT_LE(set.last_failure_at, std::time(nullptr));
      EXPECT_EQ(set.checks, 0u);
    } else {
      EXPECT_EQ(set.filter, "stale");
      EXPECT_TRUE(set.stored);
      EXPECT_FALSE(set.fresh);
      EXPECT_EQ(set.refreshes_succeeded, 2u);
      EXPECT_EQ(set.checks, 2u);
      EXPECT_EQ(set.matches, 2u);
    }
  }
}

TEST(Checker, MatchIfReadyAnswersOnlyFromAFreshCompiledSetItsThreadSaw) {
  // A lifetime of two seconds: ready after the checks that store and then
  // see the set, not ready once it expires.
  const std::string head = "HTTP/1.1 200 OK\r\nCache-Control: max-age=2\r\n";
  // A 2-second lifetime, long enough for the ready checks and short enough to see expiry within
  // the wait below.
  ScriptedServer server({{expected_get("/keywords?filter=chat"),
                          {with_length(head, document(R"("bad")"))}}});
  CheckerOptions options;
  options.url = endpoint(server);
  const Checker checker = make(options);
  const auto if_ready = [&](const char* text, const char* version = nullptr) {
    return checker.match_if_ready(
        text, "chat",
        version ? std::optional<std::string_view>(version) : std::nullopt);
  };
  const auto checks = [&] {
    const auto sets = checker.sets();
    EXPECT_TRUE(sets.has_value() && sets.value().size() == 1u);
    const vurn::SetInfo& set = sets.value().front();
    return std::make_tuple(set.checks, set.matches, set.fresh);
  };
  // Nothing stored: no exchange, no key made.
  EXPECT_FALSE(if_ready("bad").has_value());
  EXPECT_TRUE(checker.sets().value().empty());
  // The check that stores the set, then one that sees it stored.
  EXPECT_TRUE(checker.match("bad", "chat", nullptr).value());
  EXPECT_FALSE(checker.match("good", "chat", nullptr).value());

  struct Case {
    const char* text;
    bool matched;
  };
  for (const Case& c :
       {Case{"so bad", true}, Case{"good", false}, Case{"bxxad", true}}) {
    SCOPED_TRACE(c.text);
    const auto answer = if_ready(c.text);
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(answer->has_value()) << answer->reason();
    EXPECT_EQ(answer->value(), c.matched);
  }
  // An argument that is not UTF-8 is answered as match() answers it.
  const auto invalid = if_ready("b\xff");
  ASSERT_TRUE(invalid.has_value());
  EXPECT_EQ(invalid->error(), VurnError::InvalidInput);
  EXPECT_EQ(invalid->reason(),
            checker.match("b\xff", "chat", nullptr).reason());
  // Another key, and a thread that has not checked the set yet.
  EXPECT_FALSE(if_ready("bad", "2").has_value());
  std::thread other([&] {
    // The set is stored, but this thread has not checked it yet, so the first ready call declines;
    // after one match() it answers.
    EXPECT_FALSE(if_ready("bad").has_value());
    EXPECT_TRUE(checker.match("bad", "chat", nullptr).value());
    const auto answer = if_ready("bad");
    EXPECT_TRUE(answer.has_value() && answer->has_value() && answer->value());
  });
  other.join();
  // Counted as match() counts: the ready answers and the checks alone.
  EXPECT_EQ(checks(), std::make_tuple(uint64_t{7}, uint64_t{5}, true));

  // Expired: not ready, nothing counted, no exchange.
  bool expired = false;
  // Up to 200 rounds of 50 ms, about 10 s, until sets() reports the set as no longer fresh.
  for (int k = 0; k < 200 && !expired; ++k) {  // at most 10 s
    expired = !std::get<2>(checks());
    if (!expired) std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_TRUE(expired);
  EXPECT_FALSE(if_ready("bad").has_value());
  EXPECT_EQ(checks(), std::make_tuple(uint64_t{7}, uint64_t{5}, false));
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Checker, SetsThroughCAgreeWithCxx) {
  ScriptedServer server({{expected_get("/keywords?filter=down&version=v"),
                          {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}}});
  vurn_keywords_options* options = c_vurn_keywords_options_new();
  c_vurn_keywords_options_set_url(options, endpoint(server).c_str());
  c_vurn_keywords_options_set_log_sink(options, nullptr, nullptr);
  vurn_keywords_checker* checker =
      c_vurn_keywords_checker_new(options, nullptr, 0);
  c_vurn_keywords_options_free(options);
  char error[256];
  // The 503 makes the preload fail, and its reason is copied into error.
  EXPECT_EQ(c_vurn_keywords_checker_preload(checker, "down", "v", error,
                                            sizeof error),
            VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  const std::string expected = "status 503 from " + endpoint(server);
  EXPECT_EQ(error, expected);
  infos.clear();
  texts.clear();
  EXPECT_EQ(c_vurn_keywords_checker_sets(checker, collect_set, nullptr), 1);
  ASSERT_EQ(infos.size(), 1u);
  // The C figures must carry the same filter, version and failure text that the preload reported.
  EXPECT_EQ(texts[0], "down|v|" + expected);
  EXPECT_EQ(infos[0].refreshes_failed, 1u);
  EXPECT_EQ(infos[0].stored, 0);
  c_vurn_keywords_checker_free(checker);
  EXPECT_EQ(server.finish(), Problems{});
}

// A loopback port nothing listens on: bound, then closed.
std::uint16_t refused_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed address has port 0, so bind gets a free loopback port from the kernel, and
  // getsockname reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

TEST(Checker, FreedAfterItsLastRefreshFailedLeavesNothingBehind) {
  // A refused connection, refreshes from several threads at once, and the
  // checker freed: the address sanitizer's leak check sees what is left.
  CheckerOptions options;
  options.url = "http://127.0.0.1:" + std::to_string(refused_port()) + "/k";
  // A 200 ms connect budget keeps each round short should the refusal be slow to arrive.
  options.connect_budget = milliseconds(200);
  for (int round = 0; round < 3; ++round) {
    Checker checker = make(options);
    std::vector<std::thread> threads;
    // Four threads refresh the same key at once, so every concurrent path through a failed refresh
    // runs before the free.
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        const auto result = checker.match("bad", "chat", nullptr);
        EXPECT_EQ(result.error(), VurnError::CacheRefreshError)
            << result.reason();
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(checker.sets().value().at(0).refreshes_succeeded, 0u);
    Checker moved = std::move(checker);  // the moved-from one frees nothing
    // The moved-from checker still answers, with InvalidInput, and the moved one is destroyed at
    // the end of the round.
    EXPECT_EQ(checker.match("bad", "chat", nullptr).error(),
              VurnError::InvalidInput);
  }
}

}  // namespace
