// find and preload through the shared library's C and C++ entry points,
// against the scripted loopback server: the hit and its span, the same
// answers and exchanges as a check, and preloading fresh, stale, failing and
// broken sets. Each TEST runs in its own process (the environment is read
// once per process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "vurn/keywords.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using Problems = std::vector<std::string>;

std::string answer(const std::string& document,
                   const std::string& cache_control = "max-age=600") {
  return "HTTP/1.1 200 OK\r\nCache-Control: " + cache_control +
         "\r\nContent-Length: " + std::to_string(document.size()) + "\r\n\r\n" +
         document;
}

// Zero-width spaces and hyphens are removed before the keywords are searched.
const std::string CHAT = answer(
    R"({"regex":{"keywords":["(?i)\\bfree money\\b","(?i)\\b\u043a\u043e\u0442\\b","money"],)"
    R"("preprocess":"[\\x{200B}-]"}})");

void use_server(const ScriptedServer& server) {
  vurn::test_support::use_endpoint(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/k");
}

bool same(const vurn_keywords_hit& a, const vurn_keywords_hit& b) {
  return a.keyword_index == b.keyword_index && a.start == b.start &&
         a.end == b.end;
}

TEST(Find, HitsThroughTheCEntryPoint) {
  ScriptedServer server({{expected_get("/k?filter=chat"), {CHAT}}});
  use_server(server);
  struct Case {
    const char* input;
    std::int64_t code;
    vurn_keywords_hit hit;
  };
  const Case cases[] = {
      // "FREE mo<ZWSP>ney": the span holds the removed character.
      {"get FREE mo\xE2\x80\x8Bney now", 1, {0, 4, 17}},
      // Both the first and the third keyword match: the first listed wins.
      {"free money, money", 1, {0, 0, 10}},
      {"no money", 1, {2, 3, 8}},
      {"\xD0\x9C\xD0\xBE\xD0\xB9 \xD0\x9A-\xD0\x9E\xD0\xA2", 1, {1, 7, 14}},
      {"\xD0\xBA\xD0\xBE\xD1\x82\xD1\x8B", 0, {-1, 0, 0}},
      {"nothing here", 0, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    vurn_keywords_hit hit{7, 7, 7};
    EXPECT_EQ(c_vurn_keywords_find(c.input, "chat", nullptr, &hit), c.code);
    EXPECT_TRUE(same(hit, c.hit))
        << hit.keyword_index << " [" << hit.start << ", " << hit.end << ")";
    // The same answer as a check; without a hit, find is a check.
    EXPECT_EQ(c_vurn_keywords_match(c.input, "chat", nullptr), c.code);
    EXPECT_EQ(c_vurn_keywords_find(c.input, "chat", nullptr, nullptr), c.code);
  }
  vurn_keywords_hit untouched{7, 7, 7};
  EXPECT_EQ(c_vurn_keywords_find(nullptr, "chat", nullptr, &untouched),
            VURN_KEYWORDS_INVALID_INPUT);
  EXPECT_TRUE(same(untouched, {-1, 0, 0}));
  EXPECT_EQ(server.finish(), Problems{});  // one exchange for all of them
}

TEST(Find, PatternTextThroughTheCppEntryPoint) {
  ScriptedServer server({{expected_get("/k?filter=chat"), {CHAT}}});
  use_server(server);
  const VurnResult<std::optional<VurnHit>> found =
      vurn_keywords_find("a \xD0\x9A\xD0\x9E\xD0\xA2!", "chat", std::nullopt);
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found.value().has_value());
  EXPECT_EQ(found.value()->keyword_index, 1u);
  EXPECT_EQ(found.value()->start, 2u);
  EXPECT_EQ(found.value()->end, 8u);
  EXPECT_EQ(found.value()->pattern, "(?i)\\b\xD0\xBA\xD0\xBE\xD1\x82\\b");
  const auto none = vurn_keywords_find("fine", "chat", std::nullopt);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none.value().has_value());
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Preload, FreshStaleFailingAndBroken) {
  const std::string broken =
      answer(R"({"regex":{"keywords":["ok","(unclosed"],"preprocess":"x"}})");
  ScriptedServer server({
      {expected_get("/k?filter=chat"), {CHAT}},
      {expected_get("/k?filter=stale"),
       {answer(R"([[["a"],"x"]])", "max-age=0")}},
      {expected_get("/k?filter=stale"),
       {answer(R"([[["a"],"x"]])", "max-age=0")}},
      {expected_get("/k?filter=down"),
       {"HTTP/1.1 503 Busy\r\nContent-Length: 0\r\n\r\n"}},
      {expected_get("/k?filter=broken"), {broken}},
  });
  use_server(server);
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // Missing: fetched once; fresh afterwards: checks and finds need nothing.
  EXPECT_EQ(c_vurn_keywords_preload("chat", nullptr), 0);
  EXPECT_EQ(c_vurn_keywords_preload("chat", nullptr), 0);
  EXPECT_EQ(c_vurn_keywords_match("free money", "chat", nullptr), 1);
  // A set that is stale as soon as it is stored is fetched at every preload.
  EXPECT_EQ(c_vurn_keywords_preload("stale", nullptr), 0);
  EXPECT_TRUE(vurn_keywords_preload("stale", std::nullopt).has_value());
  // A failing refresh gives its code.
  EXPECT_EQ(c_vurn_keywords_preload("down", nullptr),
            VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  const std::string log_before_broken = testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();

  // A pattern that does not compile: -7 with one report line; the set stays
  // stored and a check that matches before the pattern still answers.
  testing::internal::CaptureStderr();
  EXPECT_EQ(c_vurn_keywords_preload("broken", nullptr),
            VURN_KEYWORDS_INVALID_PATTERN);
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.rfind("[vurn-keywords] Loading cache for 'broken_latest'\n"
                         "[vurn-keywords] thread '<unnamed>' fault: Invalid "
                         "pattern: ",
                         0),
            0u)
      << report;
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  EXPECT_EQ(c_vurn_keywords_match("ok", "broken", nullptr), 1);

  EXPECT_EQ(log_before_broken,
            "[vurn-keywords] Loading cache for 'chat_latest'\n"
            "[vurn-keywords] Loading cache for 'stale_latest'\n"
            "[vurn-keywords] Loading cache for 'stale_latest'\n"
            "[vurn-keywords] Loading cache for 'down_latest'\n");
  EXPECT_EQ(server.finish(), Problems{});
}

}  // namespace
