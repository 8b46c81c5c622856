// The last-error text through the shared library's entry points, against
// the scripted loopback server: one line for each way an exchange, an answer
// or a pattern can fail, with the credentials of the endpoint never shown.
// Each TEST runs in its own process, since the library reads its
// environment once per process; within a test every check uses its own
// filter, so each one is a refresh of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "tests/support/gzip.h"
#include "vurn/keywords.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::Step;
using vurn::test_support::Transport;
using vurn::test_support::use_endpoint;
using vurn::test_support::with_length;
using Problems = std::vector<std::string>;

const std::string DOCUMENT =
    R"({"regex":{"keywords":["bad","(unclosed"],"preprocess":"x"}})";

// The endpoint with credentials that must never show.
std::string secret_endpoint(const ScriptedServer& server,
                            const char* scheme = "http",
                            const char* host = "127.0.0.1") {
  return std::string(scheme) + "://user:s3cr3t@" + host + ":" +
         std::to_string(server.port()) + "/k";
}

// The text through the C entry point, sized by a first call.
std::string last_error() {
  const std::size_t size = c_vurn_keywords_last_error(nullptr, 0);
  std::vector<char> buffer(size + 1, '#');
  EXPECT_EQ(c_vurn_keywords_last_error(buffer.data(), buffer.size()), size);
  EXPECT_EQ(buffer[size], '\0');
  const std::string text(buffer.data(), size);
  EXPECT_EQ(text, vurn_keywords_last_error());  // the C++ form agrees
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("user"), std::string::npos) << text;
  return text;
}

struct Failed {
  std::int64_t code;
  std::string detail;
};

Failed check(const std::string& filter, const char* input = "fine") {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const std::int64_t code =
      c_vurn_keywords_match(input, filter.c_str(), nullptr);
  testing::internal::GetCapturedStdout();
  testing::internal::GetCapturedStderr();
  return {code, last_error()};
}

TEST(LastError, EveryFailureOfAnAnswer) {
  auto redirect = [](const std::string& location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location +
           "\r\nContent-Length: 0\r\n\r\n";
  };
  const std::string packed = vurn::test_support::gzip(DOCUMENT);
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::int64_t code;
    std::string detail;  // "{port}" stands for the server's port
  };
  const std::string ok_head = "HTTP/1.1 200 OK\r\n";
  const Case cases[] = {
      {"401",
       {{"", {"HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n"}}},
       VURN_KEYWORDS_CACHE_REFRESH_ERROR,
       "status 401 from http://***@127.0.0.1:{port}/k"},
      {"403",
       {{"", {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}}},
       VURN_KEYWORDS_INVALID_CREDENTIALS,
       "status 403 from http://***@127.0.0.1:{port}/k; the service refused "
       "the credentials or could not serve the set's file"},
      {"403 after an absolute redirect that drops the credentials",
       {{"", {redirect("http://127.0.0.1:{port}/moved")}},
        {expected_get("/moved"),  // without the credentials
         {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}}},
       VURN_KEYWORDS_INVALID_CREDENTIALS,
       "status 403 from http://127.0.0.1:{port}/moved after a redirect from "
       "http://***@127.0.0.1:{port}/k; an absolute Location without "
       "credentials drops them; the service refused the credentials or could "
       "not serve the set's file"},
      {"500 after a redirect",
       {{"", {redirect("/moved?z=1")}},
        {"/moved?z=1", {"HTTP/1.1 500 Oops\r\nContent-Length: 0\r\n\r\n"}}},
       VURN_KEYWORDS_CACHE_REFRESH_ERROR,
       "status 500 from http://***@127.0.0.1:{port}/moved after a redirect "
       "from http://***@127.0.0.1:{port}/k"},
      {"too many redirects",
       {{"", {redirect("/r1")}},
        {"/r1", {redirect("/r2")}},
        {"/r2", {redirect("/r3")}},
        {"/r3", {redirect("/r4")}},
        {"/r4", {redirect("/r5")}}},
       VURN_KEYWORDS_CACHE_REFRESH_ERROR,
       "more than 4 redirects"},
      {"unusable Location",
       {{"", {redirect("http://[::1")}}},
       VURN_KEYWORDS_INVALID_URL,
       "the redirect's Location does not parse"},
      {"malformed status line",
       {{"", {"HTTP/1.1 20 OK\r\n\r\n"}}},
       VURN_KEYWORDS_CACHE_REFRESH_ERROR,
       "malformed answer head from 127.0.0.1:{port}: malformed status line"},
      {"head cut short",
       {{"", {ok_head + "Content-Length: 5\r\n"}}},
       VURN_KEYWORDS_CACHE_REFRESH_ERROR,
       "read the answer head from 127.0.0.1:{port}: the server closed the "
       "connection"},
      {"body cut short",
       {{"", {ok_head + "Content-Length: 500\r\n\r\n" + DOCUMENT}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "the body ended after " + std::to_string(DOCUMENT.size()) +
           " of 500 bytes: the server closed the connection"},
      {"chunked framing",
       {{"", {ok_head + "Transfer-Encoding: chunked\r\n\r\n5\r\nabcdeXY"}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "malformed chunked framing"},
      {"corrupt gzip",
       {{"",
         {with_length(ok_head + "Content-Encoding: gzip\r\n",
                      packed.substr(0, packed.size() - 1) + "!")}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "the gzip data is corrupt"},
      {"not a document",
       {{"", {with_length(ok_head, R"({"regex":{"keywords":[1]}})")}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "not a keyword-set document: a value of the wrong type at byte "
       "22 in the member \"keywords\""},
      {"a missing member",
       {{"", {with_length(ok_head, R"({"regex":{"keywords":[]}})")}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "not a keyword-set document: the member \"preprocess\" is missing at "
       "byte 23"},
      {"a byte-order mark",
       {{"", {with_length(ok_head, "\xEF\xBB\xBF" + DOCUMENT)}}},
       VURN_KEYWORDS_PARSE_ERROR,
       "not a keyword-set document: a UTF-8 byte-order mark (EF BB BF), "
       "which JSON does not allow, at byte 0"},
      {"a pattern that does not compile",
       {{"", {with_length(ok_head, DOCUMENT)}}},
       VURN_KEYWORDS_INVALID_PATTERN,
       "keyword 1: regex parse error at offset 0: unclosed group"},
  };
  std::vector<Step> script;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (Step step : cases[i].steps) {
      // A step may give its whole request; otherwise it names the target.
      if (step.expect.rfind("GET ", 0) == 0) {
        script.push_back(step);
        continue;
      }
      step.expect = expected_get(
          step.expect.empty() ? "/k?filter=f" + std::to_string(i) : step.expect,
          "127.0.0.1:{port}", "dXNlcjpzM2NyM3Q=");
      script.push_back(step);
    }
  }
  ScriptedServer server(script);
  use_endpoint(secret_endpoint(server));
  const std::string port = std::to_string(server.port());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    std::string detail = cases[i].detail;
    for (auto at = detail.find("{port}"); at != std::string::npos;
         at = detail.find("{port}", at)) {
      detail.replace(at, 6, port);
    }
    const Failed failed = check("f" + std::to_string(i));
    EXPECT_EQ(failed.code, cases[i].code);
    EXPECT_EQ(failed.detail, detail);
  }
  EXPECT_EQ(server.finish(), Problems{});

  // The stored set with the broken keyword: a match before it succeeds and
  // clears the text.
  const std::string broken_filter = "f" + std::to_string(std::size(cases) - 1);
  EXPECT_EQ(check(broken_filter, "bad").code, 1);
  EXPECT_EQ(c_vurn_keywords_last_error(nullptr, 0), 0u);
}

TEST(LastError, BufferSizesAndThreads) {
  use_endpoint("http://user:s3cr3t@127.0.0.1:9/k");
  EXPECT_EQ(c_vurn_keywords_match(nullptr, "f", nullptr),
            VURN_KEYWORDS_INVALID_INPUT);
  EXPECT_EQ(last_error(), "input is required");
  char small[6];
  EXPECT_EQ(c_vurn_keywords_last_error(small, sizeof small), 17u);
  EXPECT_STREQ(small, "input");
  char one = '#';
  EXPECT_EQ(c_vurn_keywords_last_error(&one, 1), 17u);
  EXPECT_EQ(one, '\0');

  EXPECT_EQ(c_vurn_keywords_preload(nullptr, nullptr),
            VURN_KEYWORDS_INVALID_INPUT);
  EXPECT_EQ(last_error(), "filter is required");
  EXPECT_EQ(c_vurn_keywords_find("ok", "f", "v\xC3", nullptr),
            VURN_KEYWORDS_INVALID_INPUT);
  EXPECT_EQ(last_error(),
            "version is not valid UTF-8: incomplete utf-8 byte sequence from "
            "index 1");

  // Each thread has its own text.
  std::string other;
  std::thread([&] { other = vurn_keywords_last_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_NE(last_error(), "");
}

TEST(LastError, ConnectionRefused) {
  std::uint16_t closed_port = 0;
  {
    ScriptedServer server({});
    closed_port = server.port();
  }
  use_endpoint("http://user:s3cr3t@127.0.0.1:" + std::to_string(closed_port) +
               "/k");
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(failed.detail, "connect 127.0.0.1:" + std::to_string(closed_port) +
                               ": connection refused");
}

TEST(LastError, NameNotResolved) {
  use_endpoint("http://user:s3cr3t@no-such-host.invalid/k");
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(failed.detail.rfind("resolve no-such-host.invalid: ", 0), 0u)
      << failed.detail;
}

TEST(LastError, CertificateNotTrusted) {
  ScriptedServer server({{"", {}}}, Transport::Tls);
  use_endpoint(secret_endpoint(server, "https", "localhost"));
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(failed.detail.rfind("TLS: certificate verify failed: ", 0), 0u)
      << failed.detail;
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(LastError, HttpsToAnIpAddress) {
  ScriptedServer server({{"", {}}}, Transport::Tls);
  use_endpoint(secret_endpoint(server, "https"));
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(failed.detail,
            "TLS: certificates are checked against host names, and 127.0.0.1 "
            "is an IP address");
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(LastError, UnsupportedScheme) {
  use_endpoint("ftp://user:s3cr3t@127.0.0.1:9/k");
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(failed.detail, "unsupported scheme ftp");
}

TEST(LastError, EndpointThatDoesNotParse) {
  use_endpoint("http://user:s3cr3t@[::1/k");
  const Failed failed = check("f");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_INVALID_URL);
  EXPECT_EQ(failed.detail, "the endpoint URL does not parse");
}

TEST(LastError, BothVariablesSet) {
  ::setenv("VURN_KEYWORDS_URL", "http://user:s3cr3t@127.0.0.1:9/k", 1);
  ::setenv("VURN_KEYWORDS_AUTH", "user:s3cr3t", 1);
  const VurnResult<void> preloaded = vurn_keywords_preload("f", std::nullopt);
  EXPECT_EQ(preloaded.error(), VurnError::AuthOrUrlMissing);
  EXPECT_EQ(last_error(),
            "both VURN_KEYWORDS_URL and VURN_KEYWORDS_AUTH are set; set "
            "exactly one");
}

}  // namespace
