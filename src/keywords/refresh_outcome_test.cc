#include "keywords/refresh_outcome.h"

#include <gtest/gtest.h>

namespace vurn::keywords {
namespace {

http::Failure status_failure(int status, std::string reason, std::string url) {
  http::Answer answer;
  answer.status = status;
  answer.reason = std::move(reason);
  answer.url = std::move(url);
  return http::Failure{http::FailureKind::Status, "status", std::move(answer)};
}

TEST(RefreshOutcome, TransportFailuresMapToCodes) {
  struct Case {
    http::FailureKind kind;
    VurnError error;
  };
  const Case cases[] = {
      {http::FailureKind::InvalidUrl, VurnError::InvalidUrl},
      {http::FailureKind::UnsupportedScheme, VurnError::CacheRefreshError},
      {http::FailureKind::Resolve, VurnError::CacheRefreshError},
      {http::FailureKind::Connect, VurnError::CacheRefreshError},
      {http::FailureKind::Tls, VurnError::CacheRefreshError},
      {http::FailureKind::Io, VurnError::CacheRefreshError},
      {http::FailureKind::Timeout, VurnError::CacheRefreshError},
      {http::FailureKind::TooManyRedirects, VurnError::CacheRefreshError},
      {http::FailureKind::MalformedAnswer, VurnError::CacheRefreshError},
      {http::FailureKind::HeadTooLarge, VurnError::CacheRefreshError},
      {http::FailureKind::DeadlinePassed, VurnError::CacheRefreshError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    const ClassifiedFailure classified =
        classify(http::Failure{c.kind, "x", std::nullopt});
    EXPECT_EQ(classified.error, c.error);
    EXPECT_FALSE(classified.status_report.has_value());
  }
}

TEST(RefreshOutcome, ForbiddenIsSilentOtherStatusesReport) {
  const auto forbidden =
      classify(status_failure(403, "Forbidden", "https://h/k?filter=a"));
  EXPECT_EQ(forbidden.error, VurnError::InvalidCredentials);
  EXPECT_FALSE(forbidden.status_report.has_value());

  const auto server = classify(status_failure(
      500, "Internal Server Error", "https://u:p@h/keywords?filter=a"));
  EXPECT_EQ(server.error, VurnError::CacheRefreshError);
  EXPECT_EQ(
      server.status_report,
      "Status(500, Response[status: 500, status_text: Internal Server Error, "
      "url: https://***@h/keywords?filter=a])");

  const auto bare = classify(status_failure(999, "", "http://h/"));
  EXPECT_EQ(
      bare.status_report,
      "Status(999, Response[status: 999, status_text: , url: http://h/])");
}

TEST(RefreshOutcome, RedactsOnlyUserInfo) {
  struct Case {
    const char* url;
    const char* redacted;
  };
  const Case cases[] = {
      {"https://user:pass@h/k", "https://***@h/k"},
      {"https://user@h:8443/k?x=1", "https://***@h:8443/k?x=1"},
      {"https://:@h/", "https://***@h/"},
      {"https://h/k?mail=a@b", "https://h/k?mail=a@b"},
      {"https://h/p@x#f@g", "https://h/p@x#f@g"},
      {"https://h", "https://h"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(redact_userinfo(c.url), c.redacted);
  }
}

TEST(RefreshOutcome, BodyFailures) {
  using Kind = http::BodyStream::FailureKind;
  struct FailedBody : http::BodyStream {
    explicit FailedBody(Kind k) : kind(k) {}
    Read read(std::string&) override { return Read::Failure; }
    Kind failure_kind() const override { return kind; }
    Kind kind;
  };
  const std::pair<Kind, VurnError> cases[] = {
      {Kind::Broken, VurnError::ParseError},
      {Kind::TooLarge, VurnError::ParseError},
      {Kind::Stalled, VurnError::CacheRefreshError},
      {Kind::DeadlinePassed, VurnError::CacheRefreshError},
  };
  for (const auto& [kind, error] : cases) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EQ(classify_body_failure(FailedBody(kind)), error);
  }
}

// One refresh is one line: control characters never reach the streams raw,
// printable text (backslashes and UTF-8 included) is written as it is.
TEST(RefreshOutcome, ControlCharactersAreEscaped) {
  EXPECT_EQ(loading_line("chat_latest"),
            "[vurn-keywords] Loading cache for 'chat_latest'\n");
  EXPECT_EQ(loading_line("x\r\n[vurn-keywords] forged\t\x1b[31m\x7f\x01_1"),
            "[vurn-keywords] Loading cache for "
            "'x\\r\\n[vurn-keywords] forged\\t\\x1b[31m\\x7f\\x01_1'\n");
  EXPECT_EQ(escape_controls("a\\b \xC3\xA9~"), "a\\b \xC3\xA9~");
  EXPECT_EQ(escape_controls(std::string_view("\0", 1)), "\\x00");

  const auto report = classify(
      status_failure(500, "Oops\x1b[2J\rOK", "https://h/k?filter=a%0D"));
  EXPECT_EQ(report.status_report,
            "Status(500, Response[status: 500, status_text: "
            "Oops\\x1b[2J\\rOK, url: https://h/k?filter=a%0D])");
}

}  // namespace
}  // namespace vurn::keywords
