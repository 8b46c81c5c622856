// The entry points as a program sees them: linked against the shared library,
// one process per test (the environment is read once per process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "vurn/keywords.h"
#include "vurn/keywords_c.h"

namespace {

std::string fault_of(std::int64_t* code, const char* input, const char* filter,
                     const char* version) {
  testing::internal::CaptureStderr();
  *code = c_vurn_keywords_match(input, filter, version);
  return testing::internal::GetCapturedStderr();
}

TEST(CEntry, ArgumentsAreCheckedInOrder) {
  struct Case {
    const char* input;
    const char* filter;
    const char* version;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, "fault: Input is required at "},
      {nullptr, "f", nullptr, "fault: Input is required at "},
      {"\xC3", nullptr, nullptr,
       "fault: Malformed UTF-8 string: incomplete utf-8 byte sequence from "
       "index 0 at "},
      {"ok", nullptr, "\xFF", "fault: Filter is required at "},
      {"ok", "f\xFF", nullptr,
       "fault: Malformed UTF-8 string: invalid utf-8 sequence of 1 bytes from "
       "index 1 at "},
      {"ok", "f", "v\xE2\x28\xA1",
       "fault: Malformed UTF-8 string: invalid utf-8 sequence of 1 bytes from "
       "index 1 at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::int64_t code = 0;
    const std::string report = fault_of(&code, c.input, c.filter, c.version);
    EXPECT_EQ(code, VURN_KEYWORDS_INVALID_INPUT);
    EXPECT_EQ(report.rfind("[vurn-keywords] thread '<unnamed>' ", 0), 0u)
        << report;
    EXPECT_NE(report.find(c.message), std::string::npos) << report;
    EXPECT_EQ(report.back(), '\n');
  }
}

// A filter equal to the thread's last valid one skips its own check; its
// neighbours (longer, shorter, or with other arguments wrong) must not.
TEST(CEntry, LastValidFilterCoversOnlyItself) {
  struct Case {
    const char* input;
    const char* filter;
    const char* version;
    const char* message;  // empty: the arguments pass
  };
  const Case cases[] = {
      {"ok", "abc", nullptr, ""},
      {"ok", "abc\xFF", nullptr, "sequence of 1 bytes from index 3 at "},
      {"ok", "ab\xFF", nullptr, "sequence of 1 bytes from index 2 at "},
      {"ok", "abc", "v\xFF", "sequence of 1 bytes from index 1 at "},
      {"\xFF", "abc", nullptr, "sequence of 1 bytes from index 0 at "},
      {"ok", nullptr, nullptr, "fault: Filter is required at "},
      {"ok", "", nullptr, ""},
      {"ok", "abc", nullptr, ""},
  };
  unsetenv("VURN_KEYWORDS_URL");
  unsetenv("VURN_KEYWORDS_AUTH");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.input << " " << (c.filter ? c.filter : "(null)"));
    std::int64_t code = 0;
    const std::string report = fault_of(&code, c.input, c.filter, c.version);
    if (*c.message == '\0') {
      // No endpoint: the arguments pass, and the checker is missing.
      EXPECT_EQ(code, VURN_KEYWORDS_AUTH_OR_URL_MISSING);
      EXPECT_EQ(report, "");
    } else {
      EXPECT_EQ(code, VURN_KEYWORDS_INVALID_INPUT);
      EXPECT_NE(report.find(c.message), std::string::npos) << report;
    }
  }
}

TEST(NativeEntry, ValidatesUtf8Too) {
  testing::internal::CaptureStderr();
  const VurnResult<bool> result =
      vurn_keywords_match("fine", "f", std::string_view("\xF0\x9F", 2));
  const std::string report = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.error(), VurnError::InvalidInput);
  EXPECT_NE(report.find("Malformed UTF-8 string: incomplete utf-8 byte "
                        "sequence from index 0"),
            std::string::npos);
}

TEST(NativeEntry, NullVersionMeansNoVersion) {
  using vurn::test_support::expected_get;
  const std::string document =
      R"({"regex":{"keywords":["bad"],"preprocess":"x"}})";
  vurn::test_support::ScriptedServer server(
      {{expected_get("/k?filter=chat"),
        {vurn::test_support::with_length("HTTP/1.1 200 OK\r\n", document)}}});
  vurn::test_support::use_endpoint(
      "http://127.0.0.1:" + std::to_string(server.port()) + "/k");
  testing::internal::CaptureStderr();
  EXPECT_EQ(vurn_keywords_match("a bad word", "chat", nullptr).value(), true);
  // The same cache entry as no version at all: no second request.
  EXPECT_EQ(vurn_keywords_match("a fine word", "chat", std::nullopt).value(),
            false);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[vurn-keywords] Loading cache for 'chat_latest'\n");
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

TEST(SharedChecker, NeitherVariableIsAnErrorForever) {
  unsetenv("VURN_KEYWORDS_URL");
  unsetenv("VURN_KEYWORDS_AUTH");
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(c_vurn_keywords_match("text", "f", nullptr),
            VURN_KEYWORDS_AUTH_OR_URL_MISSING);
  // Read once: setting a variable now changes nothing.
  setenv("VURN_KEYWORDS_URL", "http://127.0.0.1:9/keywords", 1);
  EXPECT_EQ(vurn_keywords_match("text", "f", std::nullopt).error(),
            VurnError::AuthOrUrlMissing);
  EXPECT_EQ(c_vurn_keywords_match("text", "other", "1"),
            VURN_KEYWORDS_AUTH_OR_URL_MISSING);
  // Nothing is written for a configuration error, and no refresh is tried.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(SharedChecker, BothVariablesRacingFirstCalls) {
  setenv("VURN_KEYWORDS_URL", "http://127.0.0.1:9/keywords", 1);
  setenv("VURN_KEYWORDS_AUTH", "user:pass", 1);
  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        if (c_vurn_keywords_match("text", "f", nullptr) !=
            VURN_KEYWORDS_AUTH_OR_URL_MISSING) {
          ++wrong;
        }
      }
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(SharedChecker, GetUrlReadsTheEnvironmentEachCall) {
  unsetenv("VURN_KEYWORDS_URL");
  setenv("VURN_KEYWORDS_AUTH", "me:secret", 1);
  EXPECT_EQ(get_url().value(),
            "https://me:secret@keywords.vurn.example/keywords");
  setenv("VURN_KEYWORDS_URL", "", 1);
  EXPECT_EQ(get_url().error(), VurnError::AuthOrUrlMissing);
}

}  // namespace
