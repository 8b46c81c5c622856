// What a checker is made of, from its options: the endpoint, the settings of
// its exchanges and where its lines go. (Refused options and the effect of
// each on real exchanges: tests/entry/checker_test.cc.)
#include "lib/checker_options.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "net/builtin_roots.h"
#include "tests/support/scripted_server.h"

namespace vurn::lib {
namespace {

using std::chrono::milliseconds;

// Shows the refusal reason when the options are refused.
CheckerParts made(const CheckerOptions& options) {
  std::string reason;
  VurnResult<CheckerParts> parts = checker_parts(options, reason);
  EXPECT_TRUE(parts.has_value()) << reason;
  return std::move(parts).value();
}

// The auth text goes into the built-in endpoint as given, space included; a url is used unchanged.
TEST(CheckerOptions, AuthSelectsTheBuiltInEndpointAsTheVariableDoes) {
  CheckerOptions options;
  options.auth = "user:pa ss";
  EXPECT_EQ(made(options).url,
            "https://user:pa ss@keywords.vurn.example/keywords");
  options.auth.reset();
  options.url = "http://127.0.0.1:9/keywords";
  EXPECT_EQ(made(options).url, "http://127.0.0.1:9/keywords");
}

TEST(CheckerOptions, LimitsAndTrustAnchorsReachTheExchanges) {
  CheckerOptions options;
  options.url = "http://127.0.0.1:9/keywords";
  // Neither ca_file nor ca_pem set: empty PEM, which means the built-in roots alone.
  EXPECT_EQ(made(options).exchange.trust_anchors_pem, "");  // built-in only
  // 1 and 600000 ms are the inclusive edges, so both must be accepted.
  options.connect_budget = milliseconds(1);
  options.idle_limit = milliseconds(600'000);
  options.refresh_deadline = milliseconds(1234);
  options.max_body = 77;
  const std::string ca =
      test_support::read_file(test_support::cert_path("ca.pem"));
  options.ca_pem = ca;
  const http::ExchangeOptions exchange = made(options).exchange;
  EXPECT_EQ(exchange.connect_budget, milliseconds(1));
  EXPECT_EQ(exchange.idle_limit, milliseconds(600'000));
  EXPECT_EQ(exchange.overall_limit, milliseconds(1234));
  EXPECT_EQ(exchange.max_body, 77u);
  // The built-in roots stay trusted beside the extra certificates.
  EXPECT_EQ(exchange.trust_anchors_pem,
            std::string(net::builtin_roots_pem()) + "\n" + ca);
  options.ca_pem.reset();
  // A file with the same certificates must give exactly the same PEM as ca_pem.
  options.ca_file = test_support::cert_path("ca.pem");
  EXPECT_EQ(made(options).exchange.trust_anchors_pem,
            std::string(net::builtin_roots_pem()) + "\n" + ca);
}

TEST(CheckerOptions, RefreshOptionsBecomeTheCachesPolicy) {
  CheckerOptions options;
  options.url = "http://127.0.0.1:9/keywords";
  // Without any refresh options every part of the policy is off or zero.
  const keywords::RefreshPolicy off = made(options).environment.policy;
  EXPECT_FALSE(off.background);
  EXPECT_EQ(off.stale_if_error.count(), 0);
  EXPECT_EQ(off.retry_min.count(), 0);
  EXPECT_FALSE(off.revalidate);
  options.background_refresh = true;
  options.stale_if_error = std::chrono::seconds(300);
  options.retry_after =
      RetryAfter{std::chrono::seconds(2), std::chrono::seconds(120)};
  options.revalidate = true;
  const keywords::RefreshPolicy on = made(options).environment.policy;
  EXPECT_TRUE(on.background);
  EXPECT_EQ(on.stale_if_error.count(), 300);
  EXPECT_EQ(on.retry_min.count(), 2);
  EXPECT_EQ(on.retry_max.count(), 120);
  EXPECT_TRUE(on.revalidate);
}

// Defaulted equality lets the whole vector of collected lines be compared at once.
struct Line {
  int kind;
  std::string text;
  bool operator==(const Line&) const = default;
};

// Has the LogSink write signature; user is the vector of collected lines, and kind arrives as the
// int the sink was given.
void collect(void* user, int kind, const char* line, std::size_t length) {
  static_cast<std::vector<Line>*>(user)->push_back({kind, {line, length}});
}

TEST(CheckerOptions, EachKindOfLineReachesTheSinkWithoutItsLineFeed) {
  std::vector<Line> lines;
  CheckerOptions options;
  options.url = "http://127.0.0.1:9/keywords";
  options.log = LogSink{collect, &lines};
  // The environment is copied, yet its writers still reach lines, because each holds the sink, and
  // with it the pointer, by value.
  const keywords::Environment sinking = made(options).environment;
  sinking.write_stderr("refresh\n");
  sinking.write_stdout("status\n");
  sinking.write_fault("fault\n");
  EXPECT_EQ(lines, (std::vector<Line>{{VURN_KEYWORDS_LOG_REFRESH, "refresh"},
                                      {VURN_KEYWORDS_LOG_STATUS, "status"},
                                      {VURN_KEYWORDS_LOG_FAULT, "fault"}}));
  // Unset: the streams, and faults on standard error (no route).
  options.log.reset();
  // No log set leaves write_fault empty, so faults are not routed anywhere.
  EXPECT_FALSE(static_cast<bool>(made(options).environment.write_fault));
  // A null sink: every line dropped, faults included.
  options.log = LogSink{};
  const keywords::Environment silent = made(options).environment;
  ASSERT_TRUE(static_cast<bool>(silent.write_fault));
  silent.write_stderr("refresh\n");
  silent.write_fault("fault\n");
  // Still three lines: the two writes through the silent environment added nothing.
  EXPECT_EQ(lines.size(), 3u);
}

}  // namespace
}  // namespace vurn::lib
