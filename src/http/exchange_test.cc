// The exchange against the scripted loopback server: exact request bytes,
// redirects, answer heads, body extents, time limits and TLS.
#include "http/exchange.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "http/request.h"
#include "scripted_server.h"
#include "tests/support/gzip.h"
#include "url/url.h"

namespace vurn::http {
namespace {

using namespace std::chrono_literals;
using test_support::expected_get;
using test_support::ScriptedServer;
using test_support::Step;
using test_support::Transport;
using Problems = std::vector<std::string>;

const std::string OK_HEAD = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n";

std::string base_url(const ScriptedServer& server,
                     const char* host = "127.0.0.1") {
  return std::string("http://") + host + ":" + std::to_string(server.port());
}

// Wraps `exchange` in a Request whose query defaults to filter=chat, which is why most scripted
// requests end in "?filter=chat". The query pairs are string_views, so their text must outlive the
// call; every caller passes literals or case data that does.
Outcome get(const std::string& url, const ExchangeOptions& options = {},
            std::vector<std::pair<std::string_view, std::string_view>> query = {
                {"filter", "chat"}}) {
  return exchange(Request{url, std::move(query)}, options);
}

// The result of draining one body: how reading stopped, every byte gathered on the way, and the
// failure kind when it stopped in Failure.
struct Body {
  BodyStream::Read end;  // End or Failure
  std::string bytes;
  BodyStream::FailureKind failure = BodyStream::FailureKind::None;
};

// Reads until a call returns something other than Data. Every call gets the same string, so
// `bytes` holds everything handed out so far, and that is what the cases compare.
Body read_body(Answer& answer) {
  Body body{BodyStream::Read::Data, {}};
  // The cap of 100000 calls keeps a stream that keeps answering Data from hanging the test. In
  // that case `end` stays Data, so any expectation of End or Failure fails.
  for (int i = 0; i < 100000; ++i) {
    body.end = answer.body->read(body.bytes);
    if (body.end != BodyStream::Read::Data) break;
  }
  // The failure kind is only asked for after a Failure, so every other ending keeps None.
  if (body.end == BodyStream::Read::Failure)
    body.failure = answer.body->failure_kind();
  return body;
}

// Gives null when the outcome holds a Failure, so each ASSERT_NE against nullptr guards the
// dereferences that follow it.
Answer* answer_of(Outcome& outcome) { return std::get_if<Answer>(&outcome); }

// An Answer maps to -1 cast to FailureKind. That value equals no real kind, so comparing it with
// an expected kind fails cleanly instead of throwing from std::get.
FailureKind failure_of(const Outcome& outcome) {
  const Failure* failure = std::get_if<Failure>(&outcome);
  return failure == nullptr ? static_cast<FailureKind>(-1) : failure->kind;
}

using vurn::test_support::gzip;

// Only the request line and Host line of build_request are checked. A port that is the default for
// its own scheme is dropped from Host (80 for http, 443 for https), but 80 on https is kept. The
// host is lower-cased, IPv6 keeps its brackets and spaces become %20. The fragment is cut, a bare
// "?" vanishes and an empty path becomes "/".
TEST(Request, HostAndRequestLine) {
  struct Case {
    const char* url;
    const char* first_lines;  // request line and Host line
  };
  const Case cases[] = {
      {"http://example.com/keywords",
       "GET /keywords HTTP/1.1\r\nHost: example.com\r\n"},
      {"http://example.com:80/k", "GET /k HTTP/1.1\r\nHost: example.com\r\n"},
      {"https://example.com:443/k", "GET /k HTTP/1.1\r\nHost: example.com\r\n"},
      {"https://example.com:80/k",
       "GET /k HTTP/1.1\r\nHost: example.com:80\r\n"},
      {"http://EXAMPLE.com:8080",
       "GET / HTTP/1.1\r\nHost: example.com:8080\r\n"},
      {"http://[::1]:8080/a b?x=1 2#f",
       "GET /a%20b?x=1%202 HTTP/1.1\r\nHost: [::1]:8080\r\n"},
      {"http://127.0.0.1/k?", "GET /k HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
  };
  // Only a prefix as long as the expected lines is compared, so headers after Host do not matter
  // here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto url = url::parse(c.url);
    ASSERT_TRUE(url.has_value());
    const std::string built = build_request(*url);
    EXPECT_EQ(built.substr(0, std::string(c.first_lines).size()),
              c.first_lines);
  }
}

// Caller headers come after the standard ones, in the order given. A value holding CR LF, a name
// holding a space and an empty name are each left out whole. The request still ends with the blank
// line.
TEST(Request, ExtraHeadersFollowTheStandardOnesUnlessUnsafe) {
  const auto url = url::parse("http://127.0.0.1/k");
  ASSERT_TRUE(url.has_value());
  const std::string built = build_request(
      *url, {{"If-None-Match", "\"v1\""},
             {"If-Modified-Since", "Sun, 13 Dec 2026 10:00:00 GMT"},
             {"X-Smuggled", "a\r\nHost: evil"},
             {"Bad Name", "x"},
             {"", "x"}});
  // The comparison starts at the lower-case "accept-encoding" header, so everything before it is
  // ignored. Its tail must be exactly the two valid extra headers and the terminating CR LF.
  EXPECT_EQ(built.substr(built.find("accept-encoding")),
            "accept-encoding: gzip\r\nIf-None-Match: \"v1\"\r\n"
            "If-Modified-Since: Sun, 13 Dec 2026 10:00:00 GMT\r\n\r\n");
}

// Inputs of length 0 to 4 cover two, one and zero padding characters. The last case uses bytes
// with the high bit set, which a plain char may hold as negative values.
TEST(Request, Base64) {
  const char* cases[][2] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe", "//4="}};
  for (const auto& c : cases) EXPECT_EQ(base64(c[0]), c[1]);
}

// Each case runs a real exchange against a server that accepts only the exact request bytes. In
// the query, a space becomes '+' while '&', '/', '+', '~' and UTF-8 bytes are percent-encoded in
// upper-case hex, and '*', '-', '.', '_' stay literal. An empty value keeps "filter=". Added pairs
// follow an existing query after '&', and an existing "%41" is sent unchanged.
TEST(Exchange, RequestBytes) {
  struct Case {
    const char* url;  // after the scheme; {} is host:port
    std::vector<std::pair<std::string_view, std::string_view>> query;
    std::string expected;
  };
  const Case cases[] = {
      {"{}/keywords",
       {{"filter", "chat"}},
       expected_get("/keywords?filter=chat")},
      {"{}/keywords",
       {{"filter", "a b&c/\xc3\xa9*-._~"}, {"version", "1.0+x"}},
       expected_get(
           "/keywords?filter=a+b%26c%2F%C3%A9*-._%7E&version=1.0%2Bx")},
      {"{}/keywords",
       {{"filter", ""}, {"version", "latest"}},
       expected_get("/keywords?filter=&version=latest")},
      {"{}/k?x=1", {{"filter", "f"}}, expected_get("/k?x=1&filter=f")},
      {"{}/k?", {{"filter", "f"}}, expected_get("/k?filter=f")},
      {"{}/k?x=%41#frag", {{"filter", "f"}}, expected_get("/k?x=%41&filter=f")},
      {"{}", {{"filter", "f"}}, expected_get("/?filter=f")},
      {"user:pa%20ss@{}/k",
       {{"filter", "f"}},
       expected_get("/k?filter=f", "127.0.0.1:{port}", "dXNlcjpwYSUyMHNz")},
      {"user@{}/k",
       {{"filter", "f"}},
       expected_get("/k?filter=f", "127.0.0.1:{port}", "dXNlcjo=")},
      {":pw@{}/k",
       {{"filter", "f"}},
       expected_get("/k?filter=f", "127.0.0.1:{port}", "OnB3")},
      {"@{}/k", {{"filter", "f"}}, expected_get("/k?filter=f")},
      {":@{}/k", {{"filter", "f"}}, expected_get("/k?filter=f")},
  };
  // The user-info cases pass a third argument to expected_get only when the user or the password
  // is non-empty. A bare "@" or ":@" sends the same request as no user-info at all.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Each Step is the request the server expects, then the reply pieces it sends. Here the head
    // and the two-byte body go as one piece.
    ScriptedServer server({{c.expected, {OK_HEAD + "{}"}}});
    std::string url = std::string("http://") + c.url;
    // The port is known only once the server is listening, so the "{}" placeholder in each case is
    // swapped for host:port here. Every case URL contains "{}".
    url.replace(url.find("{}"), 2,
                "127.0.0.1:" + std::to_string(server.port()));
    Outcome outcome = get(url, {}, c.query);
    // The failure message is streamed only when the assertion fails, to show why no answer came.
    ASSERT_NE(answer_of(outcome), nullptr)
        << std::get<Failure>(outcome).message;
    EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "{}");
    // An empty problem list from finish is the server-side pass condition. Every scripted step
    // must have matched.
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// A "localhost" host is sent as-is in Host with its port. The fragment is neither sent nor kept in
// the answer URL, while the added query is part of that URL.
TEST(Exchange, LocalhostAndTheAnswerUrl) {
  ScriptedServer server(
      {{expected_get("/k?filter=chat", "localhost:{port}"), {OK_HEAD, "{}"}}});
  Outcome outcome = get(base_url(server, "localhost") + "/k#fragment");
  ASSERT_NE(answer_of(outcome), nullptr);
  EXPECT_EQ(answer_of(outcome)->url,
            base_url(server, "localhost") + "/k?filter=chat");
  EXPECT_EQ(server.finish(), Problems{});
}

// Syntax errors and schemes without a host (data, mailto) are InvalidUrl. ftp parses but is
// UnsupportedScheme. The reserved ".invalid" name can never resolve, so it exercises the Resolve
// kind without depending on the network.
TEST(Exchange, InvalidUrls) {
  const char* cases[] = {"",
                         "example.com/keywords",
                         "http://",
                         "http://exa mple.com/",
                         "data:text/plain,x",
                         "mailto:someone@example.com"};
  for (const char* url : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(failure_of(get(url)), FailureKind::InvalidUrl);
  }
  EXPECT_EQ(failure_of(get("ftp://example.com/k")),
            FailureKind::UnsupportedScheme);
  EXPECT_EQ(failure_of(get("http://no-such-host.invalid/k")),
            FailureKind::Resolve);
}

// Each of the five statuses is followed to its Location. The relative target replaces path and
// query, so filter=chat is not added a second time ("/next?a=1"), and its fragment is dropped. The
// answer URL is the final one, user-info included.
TEST(Exchange, RedirectsFollowed) {
  for (int status : {301, 302, 303, 307, 308}) {
    SCOPED_TRACE(status);
    const std::string redirect =
        "HTTP/1.1 " + std::to_string(status) +
        " Moved\r\nLocation: /next?a=1#x\r\nContent-Length: 0\r\n\r\n";
    // A relative Location keeps the user-info: the credentials go again.
    ScriptedServer server({
        {expected_get("/k?filter=chat", "127.0.0.1:{port}", "dTpw"),
         {redirect}},
        {expected_get("/next?a=1", "127.0.0.1:{port}", "dTpw"),
         {OK_HEAD + "ok"}},
    });
    const std::string url =
        "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/k";
    Outcome outcome = get(url);
    ASSERT_NE(answer_of(outcome), nullptr);
    EXPECT_EQ(answer_of(outcome)->status, 200);
    EXPECT_EQ(
        answer_of(outcome)->url,
        "http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/next?a=1");
    EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "ok");
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// An absolute Location on another host sends no credentials from the first URL. One that carries
// its own user-info sends those credentials instead, as the differing third arguments of
// expected_get show.
TEST(Exchange, AbsoluteLocationCarriesItsOwnUserInfo) {
  ScriptedServer server({
      {expected_get("/k?filter=chat", "127.0.0.1:{port}", "dTpw"),
       {"HTTP/1.1 302 Found\r\nLocation: http://localhost:{port}/b\r\n\r\n"}},
      {expected_get("/b", "localhost:{port}"),
       {"HTTP/1.1 307 Again\r\nLocation: "
        "http://x:y@127.0.0.1:{port}/c\r\n\r\n"}},
      {expected_get("/c", "127.0.0.1:{port}", "eDp5"), {OK_HEAD + "ok"}},
  });
  Outcome outcome =
      get("http://u:p@127.0.0.1:" + std::to_string(server.port()) + "/k");
  ASSERT_NE(answer_of(outcome), nullptr);
  EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "ok");
  EXPECT_EQ(server.finish(), Problems{});
}

// Four redirects are followed and the fifth fails. Statuses 300 to 398 count toward the limit even
// without a Location, since a fifth 300 with none still fails TooManyRedirects. 399 lies outside
// that range and comes back as an ordinary answer.
TEST(Exchange, FourRedirectsAtMost) {
  // hop(n) expects /rn and redirects to /r(n+1). Only hop(0) expects the first request with
  // filter=chat, because each relative Location replaces the query.
  auto hop = [](int n) {
    return Step{
        expected_get(n == 0 ? "/k?filter=chat" : "/r" + std::to_string(n)),
        {"HTTP/1.1 302 Found\r\nLocation: /r" + std::to_string(n + 1) +
         "\r\nContent-Length: 0\r\n\r\n"}};
  };
  {
    // Four followed, then a final answer outside 300-398 (399 included).
    ScriptedServer server({hop(0),
                           hop(1),
                           hop(2),
                           hop(3),
                           {expected_get("/r4"),
                            {"HTTP/1.1 399 Odd\r\nLocation: /r5\r\n"
                             "Content-Length: 2\r\n\r\nok"}}});
    Outcome outcome = get(base_url(server) + "/k");
    ASSERT_NE(answer_of(outcome), nullptr);
    EXPECT_EQ(answer_of(outcome)->status, 399);
    EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "ok");
    EXPECT_EQ(server.finish(), Problems{});
  }
  // Both a proper 302 and a 300 without Location at the fifth hop end the exchange with
  // TooManyRedirects.
  for (const char* fifth : {"HTTP/1.1 302 Found\r\nLocation: /r5\r\n\r\n",
                            "HTTP/1.1 300 Choices, no Location\r\n\r\n"}) {
    SCOPED_TRACE(fifth);
    ScriptedServer server(
        {hop(0), hop(1), hop(2), hop(3), {expected_get("/r4"), {fifth}}});
    EXPECT_EQ(failure_of(get(base_url(server) + "/k")),
              FailureKind::TooManyRedirects);
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// Each of these heads comes back as an answer with its status and body, rather than being followed
// or failing. The cases are: a 302 without Location, 300, 305, 306 and 398 with a Location, and a
// Location holding a control byte.
TEST(Exchange, RedirectsNotFollowed) {
  struct Case {
    const char* head;
    int status;
  };
  const Case cases[] = {
      {"HTTP/1.1 302 Found\r\nContent-Length: 2\r\n\r\n", 302},  // no Location
      {"HTTP/1.1 300 Choices\r\nLocation: /x\r\nContent-Length: 2\r\n\r\n",
       300},
      {"HTTP/1.1 305 Proxy\r\nLocation: /x\r\nContent-Length: 2\r\n\r\n", 305},
      {"HTTP/1.1 306 Unused\r\nLocation: /x\r\nContent-Length: 2\r\n\r\n", 306},
      {"HTTP/1.1 398 Odd\r\nLocation: /x\r\nContent-Length: 2\r\n\r\n", 398},
      {"HTTP/1.1 302 Found\r\nLocation: /x\x01\r\nContent-Length: 2\r\n\r\n",
       302},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer server(
        {{expected_get("/k?filter=chat"), {std::string(c.head) + "{}"}}});
    Outcome outcome = get(base_url(server) + "/k");
    ASSERT_NE(answer_of(outcome), nullptr);
    EXPECT_EQ(answer_of(outcome)->status, c.status);
    EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "{}");
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// A Location that does not parse, or names an unsupported scheme, fails with the same kind a bad
// starting URL would. Nothing is sent to the target.
TEST(Exchange, RedirectTargetsThatFail) {
  struct Case {
    const char* head;
    FailureKind kind;
  };
  const Case cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: http://[::1\r\n\r\n",
       FailureKind::InvalidUrl},
      // Resolution comes before the status check: even 300 fails.
      {"HTTP/1.1 300 Choices\r\nLocation: http://exa mple/\r\n\r\n",
       FailureKind::InvalidUrl},
      {"HTTP/1.1 301 Moved\r\nLocation: mailto:a@b.c\r\n\r\n",
       FailureKind::InvalidUrl},
      {"HTTP/1.1 308 Moved\r\nLocation: ftp://127.0.0.1/x\r\n\r\n",
       FailureKind::UnsupportedScheme},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer server({{expected_get("/k?filter=chat"), {c.head}}});
    EXPECT_EQ(failure_of(get(base_url(server) + "/k")), c.kind);
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// Statuses of 400 and above give a Failure of kind Status that still carries the answer head.
// Trailing spaces are trimmed from the reason, a missing reason is empty, and any three-digit code
// such as 999 is taken. The URL includes the added query.
TEST(Exchange, StatusFailures) {
  struct Case {
    const char* head;
    int status;
    const char* reason;
  };
  const Case cases[] = {
      {"HTTP/1.1 403 Forbidden\r\n\r\n", 403, "Forbidden"},
      {"HTTP/1.1 500 Internal Server Error \r\nContent-Length: 0\r\n\r\n", 500,
       "Internal Server Error"},
      {"HTTP/1.1 400\r\n\r\n", 400, ""},
      {"HTTP/1.1 999 Whatever\r\n\r\n", 999, "Whatever"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ScriptedServer server({{expected_get("/k?filter=chat"), {c.head}}});
    Outcome outcome = get(base_url(server) + "/k");
    ASSERT_EQ(failure_of(outcome), FailureKind::Status);
    const Failure& failure = std::get<Failure>(outcome);
    ASSERT_TRUE(failure.answer.has_value());
    EXPECT_EQ(failure.answer->status, c.status);
    EXPECT_EQ(failure.answer->reason, c.reason);
    EXPECT_EQ(failure.answer->url, base_url(server) + "/k?filter=chat");
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// The cases are a two-digit status, a reply cut off before the blank line (twice), an empty reply,
// a non-HTTP protocol name, 101 header lines and a single 100 KiB header line. The test accepts
// either MalformedAnswer or Io, leaving open which one a given case produces.
TEST(Exchange, MalformedHeads) {
  std::string many = "HTTP/1.1 200 OK\r\n";
  for (int i = 0; i < 101; ++i) many += "X-" + std::to_string(i) + ": v\r\n";
  const std::string cases[] = {
      "HTTP/1.1 20 OK\r\n\r\n",
      "HTTP/1.1 200 OK",  // ends before the head is complete
      "HTTP/1.1 200 OK\r\nA: b\r\n",
      "",
      "ICY 200 OK\r\n\r\n",
      many + "\r\n",
      "HTTP/1.1 200 OK\r\nX: " + std::string(102'400, 'v') + "\r\n\r\n",
  };
  for (const std::string& reply : cases) {
    SCOPED_TRACE(reply.substr(0, 40));
    ScriptedServer server({{expected_get("/k?filter=chat"), {reply}}});
    const FailureKind kind = failure_of(get(base_url(server) + "/k"));
    EXPECT_TRUE(kind == FailureKind::MalformedAnswer || kind == FailureKind::Io)
        << static_cast<int>(kind);
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// A valid Content-Length bounds the body and the bytes after it are ignored. A short body fails
// but keeps what arrived, and a length like "+2" is ignored, so the body runs until close. Any
// Transfer-Encoding means chunked and overrides the length. HTTP/1.0 and "Connection: CLOSE" read
// until close. 204 and 304 on 1.1 have no body, and a 1xx is returned as the answer with the next
// head as its body.
TEST(Exchange, BodyExtents) {
  // The gzip cases split this packed text at 7 or 5 bytes, so the decoder gets its input across
  // several reads and chunk boundaries.
  const std::string packed = gzip("{\"zipped\":true}");
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    BodyStream::Read end;
    std::string body;
  };
  // Only the exact "gzip" and "x-gzip" codings are decoded; "GZIP" arrives raw. Broken gzip fails
  // with nothing handed out, while gzip cut short fails after handing out all the text it could
  // decode.
  const Case cases[] = {
      {"length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", "lo", "junk"},
       BodyStream::Read::End,
       "hello"},
      {"length cut short",
       {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello"},
       BodyStream::Read::Failure,
       "hello"},
      {"length zero",
       {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\nx"},
       BodyStream::Read::End,
       ""},
      {"length not a number: until close",
       {"HTTP/1.1 200 OK\r\nContent-Length: +2\r\n\r\nhello"},
       BodyStream::Read::End,
       "hello"},
      {"no length: until close",
       {"HTTP/1.1 200 OK\r\n\r\nhel", "lo"},
       BodyStream::Read::End,
       "hello"},
      {"chunked with extensions",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: "
        "1\r\n\r\n"
        "3;ext=1\r\nhel\r\n",
        "2\r\nlo\r\n0\r\n\r\ntrailing junk"},
       BodyStream::Read::End,
       "hello"},
      {"any transfer-encoding is chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
        "gzip\r\n\r\n5\r\nhello\r\n0\r\n\r\n"},
       BodyStream::Read::End,
       "hello"},
      {"chunked cut short",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel"},
       BodyStream::Read::Failure,
       "hel"},
      {"chunked broken",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: "
        "chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n"},
       BodyStream::Read::Failure,
       ""},
      {"HTTP/1.0 ignores length and chunked",
       {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\nTransfer-Encoding: "
        "chunked\r\n\r\n",
        "hello"},
       BodyStream::Read::End,
       "hello"},
      {"connection close ignores length",
       {"HTTP/1.1 200 OK\r\nConnection: CLOSE\r\nContent-Length: "
        "2\r\n\r\nhello"},
       BodyStream::Read::End,
       "hello"},
      {"204 has none",
       {"HTTP/1.1 204 No Content\r\nContent-Length: 5\r\n\r\nhello"},
       BodyStream::Read::End,
       ""},
      {"304 has none, even chunked",
       {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: "
        "chunked\r\n\r\n5\r\nhello"},
       BodyStream::Read::End,
       ""},
      {"204 on HTTP/1.0 runs until close",
       {"HTTP/1.0 204 No Content\r\n\r\nhello"},
       BodyStream::Read::End,
       "hello"},
      {"1xx is an answer with a body",
       {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\n"},
       BodyStream::Read::End,
       "HTTP/1.1 200 OK\r\n\r\n"},
      {"gzip",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
            std::to_string(packed.size()) + "\r\n\r\n" + packed.substr(0, 7),
        packed.substr(7)},
       BodyStream::Read::End,
       "{\"zipped\":true}"},
      {"x-gzip chunked",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: x-gzip\r\nTransfer-Encoding: "
        "chunked\r\n\r\n",
        "5\r\n" + packed.substr(0, 5) + "\r\n",
        [&] {
          // The rest after the first 5 bytes becomes the second chunk. Its size is written in
          // lower-case hex without leading zeros, and the zero-size chunk follows it.
          std::string rest = packed.substr(5);
          char size[16];
          std::snprintf(size, sizeof size, "%zx", rest.size());
          return std::string(size) + "\r\n" + rest + "\r\n0\r\n\r\n";
        }()},
       BodyStream::Read::End,
       "{\"zipped\":true}"},
      {"other encodings stay as received",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: GZIP\r\nContent-Length: "
        "5\r\n\r\nhello"},
       BodyStream::Read::End,
       "hello"},
      {"broken gzip",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\nhello"},
       BodyStream::Read::Failure,
       ""},
      {"gzip cut short",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n\r\n" +
        packed.substr(0, packed.size() - 4)},
       BodyStream::Read::Failure,
       "{\"zipped\":true}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{expected_get("/k?filter=chat"), c.reply}});
    Outcome outcome = get(base_url(server) + "/k");
    ASSERT_NE(answer_of(outcome), nullptr);
    const Body body = read_body(*answer_of(outcome));
    EXPECT_EQ(body.end, c.end);
    EXPECT_EQ(body.bytes, c.body);
    // No case may end as Stalled. Each body ends at its extent, at close or on broken data, never
    // by waiting out the idle limit.
    EXPECT_NE(body.failure, BodyStream::FailureKind::Stalled);
    EXPECT_EQ(server.finish(), Problems{});
  }
}

TEST(Exchange, StalledServerHitsTheTimeLimit) {
  ExchangeOptions options;
  // 300 ms is far below the 10 s in each step, so the client's idle limit has to end these
  // exchanges.
  options.idle_limit = 300ms;
  {
    // The head never completes: only the status line is sent.
    ScriptedServer server(
        {{expected_get("/k?filter=chat"), {"HTTP/1.1 200 OK\r\n"}, true, 10s}});
    const auto start = std::chrono::steady_clock::now();
    const Outcome outcome = get(base_url(server) + "/k", options);
    EXPECT_EQ(failure_of(outcome), FailureKind::Timeout);
    // Returning well under 5 s shows the 300 ms idle limit ended the wait, not the 10 s in the
    // step.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // The message names the phase, the peer as host:port and the limit in milliseconds.
    EXPECT_EQ(std::get<Failure>(outcome).message,
              "read the answer head from 127.0.0.1:" +
                  std::to_string(server.port()) + ": no progress for 300 ms");
    EXPECT_EQ(server.finish(), Problems{});
  }
  {
    // Here the head completes, so the exchange returns an Answer. The stall surfaces later, while
    // reading the body, after 3 of its 9 bytes.
    ScriptedServer server({{expected_get("/k?filter=chat"),
                            {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"},
                            true,
                            10s}});
    Outcome outcome = get(base_url(server) + "/k", options);
    ASSERT_NE(answer_of(outcome), nullptr);
    const Body body = read_body(*answer_of(outcome));
    EXPECT_EQ(body.end, BodyStream::Read::Failure);
    EXPECT_EQ(body.failure, BodyStream::FailureKind::Stalled);
    EXPECT_EQ(answer_of(outcome)->body->failure_detail(),
              "the body ended after 3 of 9 bytes: no progress for 300 ms");
    // The body is released before finish, so the client no longer holds the stream while the
    // server side is wound up.
    answer_of(outcome)->body.reset();
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// Hostile answers against small limits: each fails with its own kind, and a
// body never hands out more than its limit.
TEST(Exchange, HostileAnswersHitTheirLimits) {
  ExchangeOptions options;
  // Each body may hand out at most 1000 bytes, and exactly 1000 is allowed.
  options.max_body = 1000;
  // 200000 spaces compress to a short input, so the Content-Length is small while the decoded
  // output is 200 times the limit. zipped_fit decodes to exactly the limit.
  const std::string zipped_bomb = gzip(std::string(200'000, ' '));
  const std::string zipped_fit = gzip(std::string(1000, ' '));
  // Builds one chunk of the given size with its size in lower-case hex. For example, 600 gives
  // "258", then CR LF, 600 'x' bytes and CR LF. Two such chunks total 1200 bytes, past the limit.
  auto chunk = [](std::size_t size) {
    std::ostringstream hex;
    hex << std::hex << size;
    return hex.str() + "\r\n" + std::string(size, 'x') + "\r\n";
  };
  using Kind = BodyStream::FailureKind;
  struct Case {
    const char* name;
    std::vector<std::string> reply;
    Kind failure;  // None: the body is read completely
  };
  // The until-close case sends 1600 bytes and the chunked one 1200, both past 1000. The chunk-size
  // line of 5000 zeros and the 5000-byte extension fail Broken, so a chunk-size line has a length
  // cap of its own, independent of max_body.
  const Case cases[] = {
      {"a length above the limit is refused before reading",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1001\r\n\r\n" +
        std::string(1001, 'x')},
       Kind::TooLarge},
      {"a length at the limit",
       {"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" +
        std::string(1000, 'x')},
       Kind::None},
      {"until close, without a length",
       {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", std::string(800, 'x'),
        std::string(800, 'x')},
       Kind::TooLarge},
      {"chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(600),
        chunk(600), "0\r\n\r\n"},
       Kind::TooLarge},
      {"gzip that expands past the limit",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
        std::to_string(zipped_bomb.size()) + "\r\n\r\n" + zipped_bomb},
       Kind::TooLarge},
      {"gzip that expands to the limit",
       {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: " +
        std::to_string(zipped_fit.size()) + "\r\n\r\n" + zipped_fit},
       Kind::None},
      {"a chunk-size line of endless zeros",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
        std::string(5000, '0'), "1\r\nx\r\n0\r\n\r\n"},
       Kind::Broken},
      {"an endless chunk extension",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;",
        std::string(5000, 'e'), "\r\nx\r\n0\r\n\r\n"},
       Kind::Broken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server({{expected_get("/k?filter=chat"), c.reply}});
    Outcome outcome = get(base_url(server) + "/k", options);
    ASSERT_NE(answer_of(outcome), nullptr);
    const Body body = read_body(*answer_of(outcome));
    EXPECT_EQ(body.failure, c.failure);
    EXPECT_EQ(body.end, c.failure == Kind::None ? BodyStream::Read::End
                                                : BodyStream::Read::Failure);
    // Even the failing cases never hand out more than max_body bytes.
    EXPECT_LE(body.bytes.size(), 1000u);
    answer_of(outcome)->body.reset();
    // Unlike most tests, the server's problem list is not compared here.
    server.finish();
  }
}

TEST(Exchange, EndlessHeadOfDroppedLines) {
  // Lines without a colon are dropped, but still count towards the head.
  std::vector<std::string> reply = {"HTTP/1.1 200 OK\r\n"};
  // Each of the 40 lines is 30002 bytes with its CR LF, about 1.2 MB in all. None has a colon, yet
  // the result is HeadTooLarge, so dropped lines still count toward the head's size limit.
  for (int i = 0; i < 40; ++i)
    reply.push_back(std::string(30'000, 'a') + "\r\n");
  ScriptedServer server({{expected_get("/k?filter=chat"), reply}});
  EXPECT_EQ(failure_of(get(base_url(server) + "/k")),
            FailureKind::HeadTooLarge);
  server.finish();
}

// A server that sends a byte now and then never trips the idle limit; the
// overall deadline ends the exchange, while the body is read as well as
// before the head is complete.
TEST(Exchange, DripEndsAtTheOverallDeadline) {
  ExchangeOptions options;
  // An idle limit of 5 s is far above the gap between drips, so only the 400 ms overall limit can
  // end these exchanges.
  options.idle_limit = 5s;
  options.overall_limit = 400ms;
  std::vector<std::string> drip(100, " ");  // 15 ms apart: 1.5 s in all
  {
    // The head never finishes within 400 ms, so the exchange itself fails with DeadlinePassed.
    std::vector<std::string> reply = {"HTTP/1.1 200 OK\r\n"};
    reply.insert(reply.end(), drip.begin(), drip.end());
    ScriptedServer server({{expected_get("/k?filter=chat"), reply}});
    EXPECT_EQ(failure_of(get(base_url(server) + "/k", options)),
              FailureKind::DeadlinePassed);
    server.finish();
  }
  {
    // The head arrives at once and the exchange returns an Answer. The deadline keeps running
    // while the 100 dripped body bytes are read, and the body fails with DeadlinePassed.
    std::vector<std::string> reply = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
    reply.insert(reply.end(), drip.begin(), drip.end());
    ScriptedServer server({{expected_get("/k?filter=chat"), reply}});
    Outcome outcome = get(base_url(server) + "/k", options);
    ASSERT_NE(answer_of(outcome), nullptr);
    const Body body = read_body(*answer_of(outcome));
    EXPECT_EQ(body.failure, BodyStream::FailureKind::DeadlinePassed);
    answer_of(outcome)->body.reset();
    server.finish();
  }
  {
    // The same drip within a longer deadline is read completely.
    options.overall_limit = 10s;
    // With 10 s all 100 drips arrive, and the body ends exactly at its Content-Length.
    std::vector<std::string> reply = {
        "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"};
    reply.insert(reply.end(), drip.begin(), drip.end());
    ScriptedServer server({{expected_get("/k?filter=chat"), reply}});
    Outcome outcome = get(base_url(server) + "/k", options);
    ASSERT_NE(answer_of(outcome), nullptr);
    EXPECT_EQ(read_body(*answer_of(outcome)).end, BodyStream::Read::End);
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// The overall deadline spans every hop of a redirect: two hops whose heads
// each take about 60 % of it fail, although either alone would fit.
TEST(Exchange, DeadlineSpansRedirectHops) {
  ExchangeOptions options;
  options.idle_limit = 5s;
  options.overall_limit = 600ms;
  // Splits a head into 25 pieces at k*size/25. For the 38-byte 200 head the cuts fall at 0, 1, 3,
  // 4, 6 and so on, giving pieces of 1 or 2 bytes. The last piece ends at 25*38/25 = 38, so the
  // pieces rebuild the head exactly.
  const auto dripped = [](const std::string& head) {
    std::vector<std::string> pieces;  // 25, 15 ms apart: 360 ms in all
    for (std::size_t k = 0; k < 25; ++k) {
      const std::size_t from = k * head.size() / 25;
      pieces.push_back(head.substr(from, (k + 1) * head.size() / 25 - from));
    }
    return pieces;
  };
  // The second hop drips its head, then sends the two body bytes in one piece.
  std::vector<std::string> second =
      dripped("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
  second.push_back("ok");
  ScriptedServer server({
      {expected_get("/k?filter=chat"),
       dripped("HTTP/1.1 302 Found\r\nLocation: /next\r\n"
               "Content-Length: 0\r\n\r\n")},
      {expected_get("/next"), second},
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(failure_of(get(base_url(server) + "/k", options)),
            FailureKind::DeadlinePassed);
  // Finishing under 5 s shows the overall deadline ended it, not the idle limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  server.finish();
}

// options() trusts only the test CA read from ca.pem. url() defaults to "localhost", since an
// IP-literal host fails over TLS.
class TlsExchange : public ::testing::Test {
 protected:
  ExchangeOptions options() {
    ExchangeOptions with_test_ca;
    with_test_ca.trust_anchors_pem =
        test_support::read_file(test_support::cert_path("ca.pem"));
    return with_test_ca;
  }
  static std::string url(const ScriptedServer& server,
                         const char* host = "localhost") {
    return std::string("https://") + host + ":" +
           std::to_string(server.port()) + "/k";
  }
};

// Without a length, the body ends at close. A close with close_notify gives End; a bare close
// gives Failure, yet both deliver the full "{}".
TEST_F(TlsExchange, BodyUntilCloseNeedsCloseNotify) {
  for (bool close_notify : {true, false}) {
    SCOPED_TRACE(close_notify);
    ScriptedServer server({{expected_get("/k?filter=chat", "localhost:{port}"),
                            {"HTTP/1.1 200 OK\r\n\r\n", "{}"},
                            close_notify}},
                          Transport::Tls);
    Outcome outcome = get(url(server), options());
    ASSERT_NE(answer_of(outcome), nullptr)
        << std::get<Failure>(outcome).message;
    const Body body = read_body(*answer_of(outcome));
    EXPECT_EQ(body.end,
              close_notify ? BodyStream::Read::End : BodyStream::Read::Failure);
    EXPECT_EQ(body.bytes, "{}");
    EXPECT_EQ(server.finish(), Problems{});
  }
}

// With a Content-Length, the body is complete at its length, so a missing close_notify does not
// turn it into a Failure.
TEST_F(TlsExchange, LengthBodyDoesNotNeedCloseNotify) {
  ScriptedServer server({{expected_get("/k?filter=chat", "localhost:{port}"),
                          {OK_HEAD + "{}"},
                          false}},
                        Transport::Tls);
  Outcome outcome = get(url(server), options());
  ASSERT_NE(answer_of(outcome), nullptr);
  EXPECT_EQ(read_body(*answer_of(outcome)).end, BodyStream::Read::End);
  EXPECT_EQ(server.finish(), Problems{});
}

// Default options use the built-in roots, which do not include the test CA, so the handshake fails
// with Tls. The empty step expects no request bytes.
TEST_F(TlsExchange, BuiltinRootsRefuseTheTestCa) {
  ScriptedServer server({{"", {}}}, Transport::Tls);
  EXPECT_EQ(failure_of(get(url(server))), FailureKind::Tls);
  EXPECT_EQ(server.finish(), Problems{});
}

TEST_F(TlsExchange, IpLiteralHostFailsAfterConnecting) {
  // The server's certificate even names 127.0.0.1; the connection is made
  // (the server sees it) and then refused.
  ScriptedServer server({{"", {}}}, Transport::Tls);
  EXPECT_EQ(failure_of(get(url(server, "127.0.0.1"), options())),
            FailureKind::Tls);
  EXPECT_EQ(server.finish(), Problems{});
}

// The two exchanges are separate calls with the same host. resumed() gives one flag per
// connection, and the second connection resuming shows the session outlives the first exchange.
TEST_F(TlsExchange, SecondExchangeResumesTheSession) {
  const Step step{expected_get("/k?filter=chat", "localhost:{port}"),
                  {OK_HEAD + "{}"}};
  ScriptedServer server({step, step}, Transport::Tls);
  for (int i = 0; i < 2; ++i) {
    Outcome outcome = get(url(server), options());
    ASSERT_NE(answer_of(outcome), nullptr);
    EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "{}");
  }
  EXPECT_EQ(server.finish(), Problems{});
  EXPECT_EQ(server.resumed(), (std::vector<bool>{false, true}));
}

// An https answer may redirect to plain http, and the exchange follows it to the second server.
// Both servers must report no problems.
TEST_F(TlsExchange, RedirectFromHttpsToHttpIsFollowed) {
  ScriptedServer plain({{expected_get("/plain"), {OK_HEAD + "ok"}}});
  ScriptedServer secure({{expected_get("/k?filter=chat", "localhost:{port}"),
                          {"HTTP/1.1 302 Found\r\nLocation: " +
                           base_url(plain) + "/plain\r\n\r\n"}}},
                        Transport::Tls);
  Outcome outcome = get(url(secure), options());
  ASSERT_NE(answer_of(outcome), nullptr);
  EXPECT_EQ(read_body(*answer_of(outcome)).bytes, "ok");
  EXPECT_EQ(secure.finish(), Problems{});
  EXPECT_EQ(plain.finish(), Problems{});
}

}  // namespace
}  // namespace vurn::http
