/*
 * These tests drive VurnKeywords through a scripted environment. The clock reads the fixture's
 * `now`. The fetch pops queued Replies and logs each request as "GET" plus its query pairs. The
 * stderr and stdout writers append to the same `events` log. Each test queues replies and calls
 * verify, find, preload or load_cache, then checks the answers, the log and whether the queue has
 * drained; a drained queue shows how many exchanges took place. ScriptedBody hands the body over
 * in one read and can move the shared clock during that read, so tests can show that expiry counts
 * from after the body.
 */
#include "keywords/vurn_keywords.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "base/last_failure.h"

namespace vurn::keywords {
namespace {

// How a scripted body ends after its one piece.
enum class BodyEnd { Complete, Broken, Stalled };

// A body handed out in one piece, optionally failing after it, optionally
// moving the fake clock while it is read.
class ScriptedBody : public http::BodyStream {
 public:
  // A null clock leaves time alone; the fixture always passes its own `now`, together with the
  // reply's advance, which is often 0.
  ScriptedBody(std::string body, BodyEnd ending, WallTime* fake_clock,
               std::int64_t seconds)
      : bytes(std::move(body)),
        end(ending),
        clock(fake_clock),
        advance(seconds) {}

  // Only Stalled maps to the stalled kind; Complete and Broken endings both report Broken.
  FailureKind failure_kind() const override {
    return end == BodyEnd::Stalled ? FailureKind::Stalled : FailureKind::Broken;
  }
  std::string failure_detail() const override {
    return end == BodyEnd::Stalled ? "the body stalled" : "the body broke";
  }

  // The first call moves the clock before appending, so the checker sees the later time only once
  // data has arrived. The bytes are appended to `out`, not assigned. Every later call returns End
  // for a Complete body and Failure for the other two endings, so no second piece ever comes.
  Read read(std::string& out) override {
    if (!sent) {
      sent = true;
      if (clock != nullptr) clock->seconds += advance;
      out += bytes;
      return Read::Data;
    }
    return end == BodyEnd::Complete ? Read::End : Read::Failure;
  }

 private:
  std::string bytes;
  BodyEnd end;
  WallTime* clock;
  std::int64_t advance;
  // Flips on the first read and is never reset; this keeps the body to a single piece.
  bool sent = false;
};

// One scripted exchange. The defaults give a 200 with an empty body that ends cleanly. When
// transport_failure is set, serve returns it before it looks at any other field.
struct Reply {
  int status = 200;
  std::string body;
  std::optional<std::string> cache_control;
  BodyEnd body_end = BodyEnd::Complete;
  std::int64_t clock_advance_while_reading = 0;
  std::optional<http::FailureKind> transport_failure;
};

// Keywords and the preprocess text are pasted into the JSON unescaped, so a pattern that needs a
// backslash must be written already doubled, as the "\\\\s" case is. For example, {"a","b"} with
// "^$" gives {"regex":{"keywords":["a","b"],"preprocess":"^$"}}.
std::string document(std::vector<std::string> keywords,
                     std::string preprocess) {
  std::string out = "{\"regex\":{\"keywords\":[";
  for (std::size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) out += ',';
    out += '"' + keywords[i] + '"';
  }
  return out + "],\"preprocess\":\"" + preprocess + "\"}}";
}

// A checker whose clock, service and output streams are scripted.
class CheckerTest : public ::testing::Test {
 protected:
  // The service URL carries user:pw so that the cases can check that reports mask the credentials.
  CheckerTest()
      : checker("https://user:pw@service.test/keywords", make_environment()) {}

  Environment make_environment() {
    Environment env;
    // Each call reads `now` again, so a test changes time just by assigning to `now` or one of its
    // fields.
    env.clock = [this] { return now; };
    env.fetch = [this](const http::Request& request) { return serve(request); };
    env.write_stderr = [this](std::string_view line) {
      events.push_back("stderr " + std::string(line));
    };
    env.write_stdout = [this](std::string_view line) {
      events.push_back("stdout " + std::string(line));
    };
    return env;
  }

  // The request is logged before a reply is chosen, so an unexpected exchange still shows in
  // `events`. With the queue empty, the test fails and serve answers with a default Reply: a 200
  // with an empty body.
  http::Outcome serve(const http::Request& request) {
    std::string sent = "GET";
    for (const auto& [name, value] : request.query) {
      sent += " " + std::string(name) + "=" + std::string(value);
    }
    events.push_back(sent);
    if (replies.empty()) ADD_FAILURE() << "unexpected exchange";
    Reply reply = replies.empty() ? Reply{} : replies.front();
    if (!replies.empty()) replies.pop_front();
    if (reply.transport_failure)
      return http::Failure{*reply.transport_failure, "transport failure",
                           std::nullopt};
    http::Answer answer;
    answer.status = reply.status;
    // The reason text ends up in the checker's stdout line, which is why the 500 case expects
    // "Oops".
    answer.reason = reply.status == 403   ? "Forbidden"
                    : reply.status >= 400 ? "Oops"
                                          : "OK";
    // The URL keeps its credentials and query, so reports built from it must mask the first and
    // drop the second.
    answer.url = "https://user:pw@service.test/keywords?filter=f";
    if (reply.cache_control)
      answer.headers.push_back({"Cache-Control", *reply.cache_control});
    // The body gets the address of `now` so that reading it can advance the fixture's clock.
    answer.body = std::make_unique<ScriptedBody>(
        reply.body, reply.body_end, &now, reply.clock_advance_while_reading);
    // Statuses of 400 or more come back as a Status failure that still carries the answer; this
    // lets the checker report the status, reason and URL.
    if (reply.status >= 400)
      return http::Failure{http::FailureKind::Status, "status",
                           std::move(answer)};
    return answer;
  }

  // The filter is always "f". An omitted version passes nullopt, which differs on the wire from
  // passing "latest".
  VurnResult<bool> check(std::string_view input,
                         std::optional<std::string_view> version = {}) {
    return checker.verify(input, "f", version);
  }

  // The clock starts at 1,000,000 s, so a reply with max-age=60 fetched at once expires at
  // 1,000,060 s.
  WallTime now{1'000'000, 0};
  std::deque<Reply> replies;
  std::vector<std::string> events;
  // Declared last, so `now`, `replies` and `events` are already constructed when make_environment
  // runs in the constructor.
  VurnKeywords checker;
};

// The default preprocess "^$" matches only empty text. Zero-length matches remove nothing, so by
// default inputs reach the keywords unchanged.
Reply set_reply(std::vector<std::string> keywords,
                std::string preprocess = "^$",
                std::optional<std::string> cache_control = std::nullopt) {
  Reply reply;
  reply.body = document(std::move(keywords), std::move(preprocess));
  reply.cache_control = std::move(cache_control);
  return reply;
}

// One GET loads the set; the next two checks are answered from the cache. With no version, the log
// names the key 'f_latest'.
TEST_F(CheckerTest, LoadsOnceAndAnswersFromTheCache) {
  replies.push_back(set_reply({"bad", "worse"}));
  EXPECT_TRUE(check("a bad day").value());
  EXPECT_FALSE(check("a good day").value());
  EXPECT_TRUE(check("worse").value());
  const std::vector<std::string> expected = {
      "stderr [vurn-keywords] Loading cache for 'f_latest'\n", "GET filter=f"};
  EXPECT_EQ(events, expected);
}

// Both calls use the key 'f_latest', but version=latest is sent only when it is given. After +10
// s, `now` equals expires_at, which counts as stale, so the refresh fetches the "y" set.
TEST_F(CheckerTest, NoVersionAndLatestShareAnEntryButSendDifferently) {
  replies.push_back(set_reply({"x"}, "^$", "max-age=10"));
  replies.push_back(set_reply({"y"}));
  EXPECT_TRUE(check("x").value());
  EXPECT_TRUE(check("x", "latest").value());  // same entry, still fresh
  now.seconds += 10;                          // now equal to expires_at: stale
  EXPECT_FALSE(check("x", "latest").value());
  const std::vector<std::string> expected = {
      "stderr [vurn-keywords] Loading cache for 'f_latest'\n", "GET filter=f",
      "stderr [vurn-keywords] Loading cache for 'f_latest'\n",
      "GET filter=f version=latest"};
  EXPECT_EQ(events, expected);
}

// Three keys are in play: f_latest, g_latest and f_beta. The first round uses up the three
// replies. In the second round any fetch would hit an empty queue, and serve would fail the test.
TEST_F(CheckerTest, ChecksOfKeysInTurnEachUseTheirOwnSet) {
  replies.push_back(set_reply({"x"}));  // f_latest
  replies.push_back(set_reply({"y"}));  // g_latest
  replies.push_back(set_reply({"z"}));  // f_beta
  // The first round stores each set; the second finds them all stored.
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(checker.verify("x", "f", std::nullopt).value());
    EXPECT_FALSE(checker.verify("y", "f", "latest").value());
    EXPECT_TRUE(checker.verify("y", "g", std::nullopt).value());
    EXPECT_FALSE(checker.verify("x", "g", "latest").value());
    EXPECT_TRUE(checker.verify("z", "f", "beta").value());
    EXPECT_FALSE(checker.verify("x", "f", "beta").value());
  }
  EXPECT_EQ(replies.size(), 0u);
}

// Fetched at 1,000,000.000000500 with max-age=60, the set expires at 1,000,060.000000500. One
// nanosecond-step earlier, at 1,000,059.999999999, the set is still fresh. At exactly
// 1,000,060.000000500 it refreshes and answers from the "y" set.
TEST_F(CheckerTest, FreshUntilTheInstantItExpires) {
  replies.push_back(set_reply({"x"}, "^$", "max-age=60"));
  now.nanos = 500;
  EXPECT_TRUE(check("x").value());
  now = WallTime{1'000'059, 999'999'999};
  EXPECT_TRUE(check("x").value());
  EXPECT_EQ(replies.size(), 0u);
  now = WallTime{1'000'060, 500};  // exactly expires_at
  replies.push_back(set_reply({"y"}));
  EXPECT_FALSE(check("x").value());
  EXPECT_EQ(replies.size(), 0u);
}

// The clock reads 1,000,000 before the body and 1,000,100 after it, so the set expires at
// 1,000,160 rather than 1,000,060; at 1,000,159 it still answers without a fetch.
TEST_F(CheckerTest, ExpiryCountsFromTheClockAfterTheBody) {
  Reply slow = set_reply({"x"}, "^$", "max-age=60");
  slow.clock_advance_while_reading = 100;
  replies.push_back(slow);
  EXPECT_TRUE(check("x").value());
  now.seconds = 1'000'000 + 100 + 59;
  EXPECT_TRUE(
      check("x").value());  // would be stale if counted from before the body
  EXPECT_EQ(replies.size(), 0u);
}

// At +5 s the set is stale. A bad document gives ParseError, a connect failure gives
// CacheRefreshError, and neither answers from the old "x" set. Each of these calls fetches once,
// and the third call stores "y".
TEST_F(CheckerTest, FailedRefreshKeepsTheOldEntryButNeverUsesIt) {
  replies.push_back(set_reply({"x"}, "^$", "max-age=5"));
  EXPECT_TRUE(check("x").value());
  now.seconds += 5;
  Reply broken;
  broken.body = "{not json";
  replies.push_back(broken);
  EXPECT_EQ(check("x").error(),
            VurnError::ParseError);  // no fall-back to the stale set
  Reply down;
  down.transport_failure = http::FailureKind::Connect;
  replies.push_back(down);
  EXPECT_EQ(check("x").error(),
            VurnError::CacheRefreshError);  // retried, once per call
  replies.push_back(set_reply({"y"}));
  EXPECT_FALSE(check("x").value());
  EXPECT_EQ(replies.size(), 0u);
}

// No case stores a set, so each case's check loads again; the first event is therefore always the
// Loading line.
TEST_F(CheckerTest, RefreshOutcomesBecomeCodes) {
  struct Case {
    Reply reply;
    VurnError error;
    std::vector<std::string> stdout_lines;
    std::string last_failure;  // credentials masked, query left out
  };
  Reply forbidden;
  forbidden.status = 403;
  Reply server;
  server.status = 500;
  Reply invalid_url;
  invalid_url.transport_failure = http::FailureKind::InvalidUrl;
  Reply redirects;
  redirects.transport_failure = http::FailureKind::TooManyRedirects;
  Reply empty;  // a 204 or any answer with an empty body
  Reply body_fails = set_reply({"x"});
  body_fails.body_end = BodyEnd::Broken;
  Reply body_stalls = set_reply({"x"});
  body_stalls.body_end = BodyEnd::Stalled;
  Reply not_a_document = set_reply({"x"});
  not_a_document.body = R"({"regex":{"keywords":["x"],"keywords":[]}})";
  // Only the 500 case writes to stdout. The last_failure texts mask the credentials and drop the
  // query.
  const Case cases[] = {
      {forbidden,
       VurnError::InvalidCredentials,
       {},
       "status 403 from https://***@service.test/keywords; the service "
       "refused the credentials or could not serve the set's file"},
      {server,
       VurnError::CacheRefreshError,
       {"stdout Status(500, Response[status: 500, status_text: Oops, "
        "url: https://***@service.test/keywords?filter=f])\n"},
       "status 500 from https://***@service.test/keywords"},
      {invalid_url, VurnError::InvalidUrl, {}, "transport failure"},
      {redirects, VurnError::CacheRefreshError, {}, "transport failure"},
      {empty,
       VurnError::ParseError,
       {},
       "not a keyword-set document: the text ends early at byte 0"},
      {not_a_document,
       VurnError::ParseError,
       {},
       "not a keyword-set document: the member \"keywords\" is given twice at "
       "byte 27"},
      {body_fails, VurnError::ParseError, {}, "the body broke"},
      {body_stalls, VurnError::CacheRefreshError, {}, "the body stalled"},
  };
  for (const Case& c : cases) {
    // The trace is labelled with the expected error's numeric value.
    SCOPED_TRACE(static_cast<int>(c.error));
    events.clear();
    replies.push_back(c.reply);
    // Cleared so that each case sees only the failure from its own call.
    base::clear_last_failure();
    EXPECT_EQ(check("x").error(), c.error);
    EXPECT_EQ(base::last_failure(), c.last_failure);
    std::vector<std::string> written;
    for (const std::string& e : events) {
      // rfind at position 0 is a prefix test, which keeps only the lines written to stdout.
      if (e.rfind("stdout ", 0) == 0) written.push_back(e);
    }
    EXPECT_EQ(written, c.stdout_lines);
    EXPECT_EQ(events.front(),
              "stderr [vurn-keywords] Loading cache for 'f_latest'\n");
  }
}

// With max-age=0, a set expires the moment it is fetched. The first check still answers from it
// once. The second call refreshes exactly once, answers from "y" and does not loop on the new,
// already-stale set.
TEST_F(CheckerTest, SetStaleRightAfterItsRefreshIsUsedOnceNotLooped) {
  replies.push_back(set_reply({"x"}, "^$", "max-age=0"));
  EXPECT_TRUE(check("x").value());
  replies.push_back(set_reply({"y"}, "^$", "max-age=0"));
  EXPECT_FALSE(check("x").value());
  EXPECT_EQ(replies.size(), 0u);
}

// A max-age of 2^64-1 saturates to WALL_TIME_MAX, so even at {INT64_MAX, 999'999'998}, one
// nanosecond before it, the set is fresh.
TEST_F(CheckerTest, HugeLifetimeNeverExpires) {
  replies.push_back(set_reply({"x"}, "^$", "max-age=18446744073709551615"));
  EXPECT_TRUE(check("x").value());
  now = WallTime{INT64_MAX, 999'999'998};
  EXPECT_TRUE(check("x").value());
  EXPECT_EQ(replies.size(), 0u);
}

// Each case uses a new checker, so no cached set carries over; only the reply queue is shared with
// the fixture.
TEST_F(CheckerTest, PreprocessRemovalThenKeywordSearch) {
  struct Case {
    std::vector<std::string> keywords;
    std::string preprocess;
    std::string input;
    bool matched;
  };
  const Case cases[] = {
      {{"^b$"}, "a|ab", "ab", true},   // leftmost-first: only the "a" goes
      {{"^$"}, "[^x]*", "abc", true},  // removing everything leaves empty text
      {{"^abc$"}, "x*", "abc", true},  // zero-length matches remove nothing
      {{"^ac$"}, "b*", "abbc", true},  // non-empty matches between them do
      {{"bad"}, "[ .*_-]", "b.a d", true},  // spacing tricks stripped first
      {{"bad"}, "[ .*_-]", "b.o d", false},
      {{}, "^$", "anything", false},  // an empty list matches nothing
      {{"x?"}, "^$", "", true},  // a pattern matching empty text matches all
      {{"^é$"}, "\\\\s", "\xC3\xA9 ", true},  // Unicode text survives removal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preprocess + " on " + c.input);
    VurnKeywords fresh("https://service.test/k", make_environment());
    replies.push_back(set_reply(c.keywords, c.preprocess));
    const VurnResult<bool> result = fresh.verify(c.input, "f", std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result.value(), c.matched);
  }
}

// Keywords are tried in order. "good" matches before "(unclosed" is reached; "other" reaches it
// and fails with one stderr line that describes the fault.
TEST_F(CheckerTest, BrokenPatternOnlyMattersWhenReached) {
  replies.push_back(set_reply({"good", "(unclosed"}));
  EXPECT_TRUE(check("good").value());  // the broken one stands behind a match

  testing::internal::CaptureStderr();
  const VurnResult<bool> reached = check("other");
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(reached.error(), VurnError::InvalidPattern);
  EXPECT_NE(report.find("fault: Invalid pattern: "), std::string::npos)
      << report;
  // Requires at least 20 characters of description after "Invalid pattern: ".
  EXPECT_GT(report.size(), report.find("Invalid pattern: ") + 20)
      << report;  // has a description
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1);

  // The kept compile outcome answers the same way every time, and a stored
  // set reports its broken pattern once: later checks answer silently.
  testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(check("other").error(), VurnError::InvalidPattern);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(check("good").value());

  // A refresh stores a new set, whose first failing check reports again.
  replies.push_back(set_reply({"good", "(unclosed"}));
  // load_cache fetches and stores a new set even though the current one is fresh, which resets the
  // report-once state.
  ASSERT_TRUE(checker.load_cache("f", std::nullopt).has_value());
  testing::internal::CaptureStderr();
  EXPECT_EQ(check("other").error(), VurnError::InvalidPattern);
  EXPECT_EQ(check("other").error(), VurnError::InvalidPattern);
  // The new set's first failure writes exactly the same line as before, and its second failure
  // writes nothing.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), report);
}

// "[z-a]" is a reversed range. Because the preprocess step runs before any keyword, even the input
// "x" fails.
TEST_F(CheckerTest, BrokenPreprocessFailsEveryCheck) {
  replies.push_back(set_reply({"x"}, "[z-a]"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(check("x").error(), VurnError::InvalidPattern);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Invalid pattern"),
            std::string::npos);
}

// Removing the dots turns "so b.a.d!" into "so bad!". "worse" (index 0) misses, and "b[a-z]d"
// (index 1) matches before "x(" is reached. The span is mapped back to the original text: bytes 3
// to 8 cover "b.a.d". "fine" misses the first two keywords and so reaches "x(", which is keyword
// 2.
TEST_F(CheckerTest, FindAnswersAsVerifyWithTheKeywordAndItsSpan) {
  replies.push_back(set_reply({"worse", "b[a-z]d", "x("}, "[.]"));
  const auto hit = checker.find("so b.a.d!", "f", std::nullopt);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(hit.value().has_value());
  EXPECT_EQ(hit.value()->keyword_index, 1u);
  EXPECT_EQ(hit.value()->start, 3u);  // "b.a.d": the removed dots included
  EXPECT_EQ(hit.value()->end, 8u);
  EXPECT_EQ(hit.value()->pattern, "b[a-z]d");
  // The same entry serves checks and finds: one exchange in all.
  EXPECT_TRUE(check("worse").value());
  testing::internal::CaptureStderr();
  EXPECT_EQ(checker.find("fine", "f", std::nullopt).error(),
            VurnError::InvalidPattern);  // the broken keyword is reached
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_NE(report.find("fault: Invalid pattern: "), std::string::npos);
  EXPECT_EQ(base::last_failure(),
            "keyword 2: regex parse error at offset 1: unclosed group");
  EXPECT_EQ(replies.size(), 0u);
  // Checks and finds share one entry: the log holds a single GET.
  EXPECT_EQ(std::count(events.begin(), events.end(), "GET filter=f"), 1);
}

// A clean miss has a value, and that value is an empty optional, not an error.
TEST_F(CheckerTest, FindWithoutAMatch) {
  replies.push_back(set_reply({"bad"}));
  const auto none = checker.find("good", "f", std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none.value().has_value());
}

// Preload fetches when the set is missing or stale and does nothing when it is fresh. After the
// stale refresh the log holds two Loading/GET pairs, 4 events. A failed refresh gives
// CacheRefreshError with a masked URL.
TEST_F(CheckerTest, PreloadRefreshesOnlyAMissingOrStaleSet) {
  const std::string log =
      "stderr [vurn-keywords] Loading cache for 'f_latest'\n";
  replies.push_back(set_reply({"x"}, "^$", "max-age=10"));
  EXPECT_TRUE(checker.preload("f", std::nullopt).has_value());  // missing
  EXPECT_TRUE(checker.preload("f", std::nullopt).has_value());  // fresh
  EXPECT_TRUE(check("x").value());
  EXPECT_EQ(events, (std::vector<std::string>{log, "GET filter=f"}));

  now.seconds += 10;  // stale
  replies.push_back(set_reply({"y"}, "^$", "max-age=10"));
  EXPECT_TRUE(checker.preload("f", std::nullopt).has_value());
  EXPECT_TRUE(check("y").value());
  EXPECT_EQ(events.size(), 4u);

  now.seconds += 10;  // stale, and the refresh fails
  Reply down;
  down.status = 500;
  replies.push_back(down);
  base::clear_last_failure();
  EXPECT_EQ(checker.preload("f", std::nullopt).error(),
            VurnError::CacheRefreshError);
  EXPECT_EQ(base::last_failure(),
            "status 500 from https://***@service.test/keywords");
  EXPECT_EQ(replies.size(), 0u);
}

// Preload stores the set despite the broken keyword 1 and reports once. A second checker shows
// that a broken preprocess is reported with a "preprocess pattern: " prefix.
TEST_F(CheckerTest, PreloadReportsABrokenPatternAndKeepsTheSet) {
  replies.push_back(set_reply({"good", "(unclosed"}));
  testing::internal::CaptureStderr();
  EXPECT_EQ(checker.preload("f", std::nullopt).error(),
            VurnError::InvalidPattern);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
  EXPECT_NE(report.find("fault: Invalid pattern: "), std::string::npos);
  EXPECT_EQ(base::last_failure(),
            "keyword 1: regex parse error at offset 0: unclosed group");
  // Stored: checks answer as before, with no new exchange.
  EXPECT_TRUE(check("good").value());
  testing::internal::CaptureStderr();
  EXPECT_EQ(check("other").error(), VurnError::InvalidPattern);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(replies.size(), 0u);

  VurnKeywords other("https://service.test/k", make_environment());
  replies.push_back(set_reply({"x"}, "[z-a]"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(other.preload("f", std::nullopt).error(),
            VurnError::InvalidPattern);
  testing::internal::GetCapturedStderr();
  // rfind at position 0 tests that last_failure starts with the prefix.
  EXPECT_EQ(base::last_failure().rfind("preprocess pattern: ", 0), 0u)
      << base::last_failure();
}

}  // namespace
}  // namespace vurn::keywords
