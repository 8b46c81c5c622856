// Whole checks through the C entry point against the scripted loopback
// server: what goes on the wire, how every kind of answer ends, and the
// codes and output a C program sees. Linked against the shared library; each
// TEST runs in its own process, since the library reads VURN_KEYWORDS_URL
// once per process. Within a test, every check uses its own filter, so each
// one is a refresh of its own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "deep_patterns.h"
#include "endpoint.h"
#include "scripted_server.h"
#include "small_stack.h"
#include "tests/support/gzip.h"
#include "vurn/keywords_c.h"

namespace {

using namespace std::chrono_literals;
using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::Step;
using vurn::test_support::Transport;
using vurn::test_support::use_endpoint;
using vurn::test_support::with_length;
using Problems = std::vector<std::string>;

const std::string DOCUMENT =
    R"({"regex":{"keywords":["bad"],"preprocess":"x"}})";

const std::string OK = with_length("HTTP/1.1 200 OK\r\n", DOCUMENT);

using vurn::test_support::gzip;

std::string local(const ScriptedServer& server, const std::string& path,
                  const char* scheme = "http", const char* host = "127.0.0.1") {
  return std::string(scheme) + "://" + host + ":" +
         std::to_string(server.port()) + path;
}

struct Check {
  std::int64_t code;
  std::string out;  // what the check wrote to standard output
};

Check check(const char* filter, const char* version = nullptr,
            const char* input = "a bad word") {
  testing::internal::CaptureStdout();
  const std::int64_t code = c_vurn_keywords_match(input, filter, version);
  return {code, testing::internal::GetCapturedStdout()};
}

TEST(Scenario, QueryEncodingAndAnExistingQuery) {
  ScriptedServer server({
      {expected_get("/keywords?x=1&filter=a+b%26%C3%A9%2F%2B*-._%7E"), {OK}},
      {expected_get("/keywords?x=1&filter=chat&version=latest"), {OK}},
      {expected_get("/keywords?x=1&filter=chat&version=v+1%3D%3F"), {OK}},
  });
  use_endpoint(local(server, "/keywords?x=1#fragment"));
  EXPECT_EQ(check("a b&\xc3\xa9/+*-._~").code, 1);
  EXPECT_EQ(check("chat", "latest").code, 1);
  EXPECT_EQ(check("chat", nullptr).code, 1);  // same entry as "latest"
  EXPECT_EQ(check("chat", "v 1=?", "a fine word").code, 0);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, BareQuestionMark) {
  ScriptedServer server({{expected_get("/k?filter=chat"), {OK}}});
  use_endpoint(local(server, "/k?"));
  EXPECT_EQ(check("chat").code, 1);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, UserInfoBecomesAuthorization) {
  // Sent exactly as the URL serializes it, percent-encoding included:
  // "us%20er:p%3Ass".
  ScriptedServer server({{expected_get("/k?filter=chat", "localhost:{port}",
                                       "dXMlMjBlcjpwJTNBc3M="),
                          {OK}}});
  use_endpoint("http://us%20er:p%3Ass@localhost:" +
               std::to_string(server.port()) + "/k");
  EXPECT_EQ(check("chat").code, 1);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, UserNameWithoutPassword) {
  ScriptedServer server(
      {{expected_get("/k?filter=chat", "127.0.0.1:{port}", "dXNlcjo="), {OK}}});
  use_endpoint("http://user@127.0.0.1:" + std::to_string(server.port()) + "/k");
  EXPECT_EQ(check("chat").code, 1);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, Redirects) {
  auto redirect = [](int status, const std::string& location) {
    return "HTTP/1.1 " + std::to_string(status) +
           " Moved\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
  };
  ScriptedServer server({
      // 1: four redirects of every followed kind, then the document.
      {expected_get("/k?filter=a"), {redirect(301, "/r1")}},
      {expected_get("/r1"), {redirect(302, "r2?q=1")}},
      {expected_get("/r2?q=1"), {redirect(303, "http://localhost:{port}/r3")}},
      {expected_get("/r3", "localhost:{port}"),
       {redirect(307, "//127.0.0.1:{port}/r4")}},
      {expected_get("/r4"), {OK}},
      // 2: a fifth redirect is due.
      {expected_get("/k?filter=b"), {redirect(308, "/s1")}},
      {expected_get("/s1"), {redirect(308, "/s2")}},
      {expected_get("/s2"), {redirect(308, "/s3")}},
      {expected_get("/s3"), {redirect(308, "/s4")}},
      {expected_get("/s4"), {redirect(308, "/s5")}},
      // 3: after four, an answer in 300-398 fails even without Location.
      {expected_get("/k?filter=c"), {redirect(302, "/t1")}},
      {expected_get("/t1"), {redirect(302, "/t2")}},
      {expected_get("/t2"), {redirect(302, "/t3")}},
      {expected_get("/t3"), {redirect(302, "/t4")}},
      {expected_get("/t4"),
       {"HTTP/1.1 300 Choices\r\nContent-Length: 0\r\n\r\n"}},
      // 4: 399 is not a redirect: its body is the document.
      {expected_get("/k?filter=d"),
       {with_length("HTTP/1.1 399 Odd\r\nLocation: /x\r\n", DOCUMENT)}},
      // 5: a Location that cannot be resolved.
      {expected_get("/k?filter=e"), {redirect(302, "http://[::1")}},
      // 6: no Location: the redirect is the final answer.
      {expected_get("/k?filter=f"),
       {with_length("HTTP/1.1 302 Found\r\n", DOCUMENT)}},
      // 7: a status in the range that is not followed.
      {expected_get("/k?filter=g"),
       {with_length("HTTP/1.1 300 Choices\r\nLocation: /x\r\n", "")}},
      // 8: a target without a host.
      {expected_get("/k?filter=h"), {redirect(302, "data:text/plain,x")}},
  });
  use_endpoint(local(server, "/k"));
  EXPECT_EQ(check("a").code, 1);
  EXPECT_EQ(check("b").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(check("c").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(check("d").code, 1);
  EXPECT_EQ(check("e").code, VURN_KEYWORDS_INVALID_URL);
  EXPECT_EQ(check("f").code, 1);
  EXPECT_EQ(check("g").code, VURN_KEYWORDS_PARSE_ERROR);
  EXPECT_EQ(check("h").code, VURN_KEYWORDS_INVALID_URL);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, BodyExtentsAndCodings) {
  const std::string packed = gzip(DOCUMENT);
  char chunk_size[16];
  std::snprintf(chunk_size, sizeof chunk_size, "%zx", packed.size() - 10);
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    std::int64_t code;
  };
  const Case cases[] = {
      {"content-length, in pieces",
       {"HTTP/1.1 200 OK\r\nContent-Length: " +
            std::to_string(DOCUMENT.size()) + "\r\n\r\n" +
            DOCUMENT.substr(0, 9),
        DOCUMENT.substr(9) + "ignored"},
       1},
      {"content-length cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + DOCUMENT},
       VURN_KEYWORDS_PARSE_ERROR},
      {"chunked with extensions",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;a=b\r\n" +
            DOCUMENT.substr(0, 5) + "\r\n",
        "2b ; last\r\n" + DOCUMENT.substr(5) + "\r\n0\r\n\r\n"},
       1},
      {"chunked cut short",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n" +
        DOCUMENT.substr(0, 5)},
       VURN_KEYWORDS_PARSE_ERROR},
      {"until close", {"HTTP/1.1 200 OK\r\n\r\n", DOCUMENT}, 1},
      {"HTTP/1.0 ignores the length",
       {"HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\n" + DOCUMENT},
       1},
      {"connection close ignores the length",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\n" +
        DOCUMENT},
       1},
      {"gzip",
       {with_length("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", packed)},
       1},
      {"x-gzip, chunked",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nTransfer-Encoding: "
        "chunked\r\n\r\n"
        "a\r\n" +
        packed.substr(0, 10) + "\r\n" + chunk_size + "\r\n" +
        packed.substr(10) + "\r\n0\r\n\r\n"},
       1},
      {"broken gzip",
       {with_length("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n",
                    packed.substr(0, packed.size() - 1) + "!")},
       VURN_KEYWORDS_PARSE_ERROR},
      {"gzip is not guessed",
       {with_length("HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\n",
                    packed)},
       VURN_KEYWORDS_PARSE_ERROR},
      {"204 has no body",
       {"HTTP/1.1 204 No Content\r\nContent-Length: 52\r\n\r\n" + DOCUMENT},
       VURN_KEYWORDS_PARSE_ERROR},
      {"1xx is final: its body is what follows",
       {"HTTP/1.1 100 Continue\r\n\r\n" + OK},
       VURN_KEYWORDS_PARSE_ERROR},
      {"1xx with a document",
       {"HTTP/1.1 103 Early Hints\r\n\r\n" + DOCUMENT},
       1},
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    steps.push_back(
        {expected_get("/k?filter=f" + std::to_string(i)), cases[i].reply});
  }
  ScriptedServer server(steps);
  use_endpoint(local(server, "/k"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(check(("f" + std::to_string(i)).c_str()).code, cases[i].code);
  }
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, AnswerHeads) {
  // 99 lines here; with_length() adds the hundredth.
  std::string hundred = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 99; ++i) hundred += "X-" + std::to_string(i) + ": v\r\n";
  struct Case {
    const char* name;
    std::string reply;
    std::int64_t code;
  };
  const Case cases[] = {
      {"100 header lines", with_length(hundred, DOCUMENT), 1},
      {"101 header lines", with_length(hundred + "X-99: v\r\n", DOCUMENT),
       VURN_KEYWORDS_CACHE_REFRESH_ERROR},
      {"dropped lines are not counted",
       with_length(hundred + " folded: v\r\nBad Name: v\r\n", DOCUMENT), 1},
      {"two-digit status", "HTTP/1.1 20 OK\r\n\r\n",
       VURN_KEYWORDS_CACHE_REFRESH_ERROR},
      {"bad version", "HTTP/1.10 200 OK\r\n\r\n",
       VURN_KEYWORDS_CACHE_REFRESH_ERROR},
      {"no space", "HTTP/1.1200OK\r\n\r\n", VURN_KEYWORDS_CACHE_REFRESH_ERROR},
      {"not ASCII", "HTTP/1.1 200 \xc3\x9c\r\n\r\n",
       VURN_KEYWORDS_CACHE_REFRESH_ERROR},
      {"status line only, no reason", with_length("HTTP/1.1 200\r\n", DOCUMENT),
       1},
      {"head cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n",
       VURN_KEYWORDS_CACHE_REFRESH_ERROR},
  };
  std::vector<Step> steps;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    steps.push_back(
        {expected_get("/k?filter=f" + std::to_string(i)), {cases[i].reply}});
  }
  ScriptedServer server(steps);
  use_endpoint(local(server, "/k"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const Check result = check(("f" + std::to_string(i)).c_str());
    EXPECT_EQ(result.code, cases[i].code);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, ErrorStatuses) {
  ScriptedServer server({
      {expected_get("/k?filter=a", "127.0.0.1:{port}", "dTpw"),
       {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}},
      {expected_get("/k?filter=b", "127.0.0.1:{port}", "dTpw"),
       {"HTTP/1.1 302 Found\r\nLocation: /moved?z=1\r\n\r\n"}},
      {expected_get("/moved?z=1", "127.0.0.1:{port}", "dTpw"),
       {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}},
  });
  use_endpoint("http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/k");
  const Check forbidden = check("a");
  EXPECT_EQ(forbidden.code, VURN_KEYWORDS_INVALID_CREDENTIALS);
  EXPECT_EQ(forbidden.out, "");
  const Check failed = check("b");
  EXPECT_EQ(failed.code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  // The URL after the redirect, with its query; the credentials masked.
  EXPECT_EQ(failed.out,
            "Status(500, Response[status: 500, status_text: Internal Server "
            "Error, url: "
            "http://***@127.0.0.1:" +
                std::to_string(server.port()) + "/moved?z=1])\n");
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, StalledServerHitsTheTimeLimit) {
  // The server reads the request and then says nothing; the check gives up
  // after 30 s without progress instead of waiting for ever.
  ScriptedServer server({{expected_get("/k?filter=chat"), {}, true, 60s}});
  use_endpoint(local(server, "/k"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(check("chat").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 29s);
  EXPECT_LT(waited, 50s);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, CertificateOutsideTheBuiltinRoots) {
  // The test CA is trusted only where a test hands it to the TLS client;
  // the library's own roots refuse it.
  ScriptedServer server({{"", {}}}, Transport::Tls);
  use_endpoint(local(server, "/k", "https", "localhost"));
  EXPECT_EQ(check("chat").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, HttpsTrustingThePrivateCaFile) {
  // The operator's CA file is trusted on top of the built-in roots: a whole
  // check over https, then the same set from the cache.
  ScriptedServer server(
      {{expected_get("/k?filter=chat", "localhost:{port}"), {OK}}},
      Transport::Tls);
  use_endpoint(local(server, "/k", "https", "localhost"));
  ::setenv("VURN_KEYWORDS_CA_FILE",
           vurn::test_support::cert_path("ca.pem").c_str(), 1);
  EXPECT_EQ(check("chat").code, 1);
  EXPECT_EQ(check("chat", nullptr, "a fine word").code, 0);
  EXPECT_EQ(server.finish(), Problems{});
}

// A JSON string holding `text`.
std::string json_string(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

TEST(Scenario, DeepKeywordsOverHttpsOnA64KiBStack) {
  // Each keyword nested as deep as the dialect allows is a set of its own,
  // refreshed over https and checked twice, all on a thread with the stack
  // the README promises is enough.
  const std::vector<vurn::test_support::DeepPattern> deep =
      vurn::test_support::deep_patterns();
  std::vector<Step> steps;
  for (std::size_t k = 0; k < deep.size(); ++k) {
    const std::string document = R"({"regex":{"keywords":[)" +
                                 json_string(deep[k].pattern) +
                                 R"(],"preprocess":"x"}})";
    steps.push_back(
        {expected_get("/k?filter=deep" + std::to_string(k), "localhost:{port}"),
         {with_length("HTTP/1.1 200 OK\r\n", document)}});
  }
  ScriptedServer server(std::move(steps), Transport::Tls);
  use_endpoint(local(server, "/k", "https", "localhost"));
  ::setenv("VURN_KEYWORDS_CA_FILE",
           vurn::test_support::cert_path("ca.pem").c_str(), 1);
  std::vector<std::int64_t> codes;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vurn::test_support::run_on_stack(64 * 1024, [&] {
    for (std::size_t k = 0; k < deep.size(); ++k) {
      const std::string filter = "deep" + std::to_string(k);
      codes.push_back(c_vurn_keywords_match(vurn::test_support::DEEP_MATCH_TEXT,
                                            filter.c_str(), nullptr));
      codes.push_back(c_vurn_keywords_match(
          vurn::test_support::DEEP_NO_MATCH_TEXT, filter.c_str(), nullptr));
    }
  }));
  testing::internal::GetCapturedStdout();
  std::vector<std::int64_t> expected;
  for (std::size_t k = 0; k < deep.size(); ++k) {
    expected.push_back(1);
    expected.push_back(0);
  }
  EXPECT_EQ(codes, expected);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, UnusableCaFileFailsEveryRefresh) {
  // Even over plain http: the server would answer, but no connection is made.
  ScriptedServer server({{expected_get("/k?filter=chat"), {OK}}});
  use_endpoint(local(server, "/k"));
  ::setenv("VURN_KEYWORDS_CA_FILE",
           vurn::test_support::cert_path("localhost.key").c_str(), 1);
  EXPECT_EQ(check("chat").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(check("chat").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(server.finish().size(), 1u);  // the client never came
}

TEST(Scenario, HttpsToAnIpAddress) {
  // The connection is made (the server sees it), then refused: certificates
  // are checked against host names only.
  ScriptedServer server({{"", {}}}, Transport::Tls);
  use_endpoint(local(server, "/k", "https", "127.0.0.1"));
  EXPECT_EQ(check("chat").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST(Scenario, UnusableEndpoints) {
  // Nothing listens; each check fails before any connection.
  use_endpoint("ftp://127.0.0.1:9/k");
  EXPECT_EQ(check("a").code, VURN_KEYWORDS_CACHE_REFRESH_ERROR);
}

TEST(Scenario, EndpointWithoutHost) {
  use_endpoint("data:text/plain,keywords");
  EXPECT_EQ(check("a").code, VURN_KEYWORDS_INVALID_URL);
}

}  // namespace
