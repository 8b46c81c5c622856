// The hop lines of VURN_KEYWORDS_VERBOSE (what `vurn-keywords --verbose`
// turns on) through the shared library, against the scripted loopback
// server: the lifetime and why, the content coding, the body's size, and
// redirects with what became of the credentials, which never show.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "endpoint.h"
#include "scripted_server.h"
#include "tests/support/gzip.h"
#include "vurn/keywords_c.h"

namespace {

using vurn::test_support::expected_get;
using vurn::test_support::ScriptedServer;
using vurn::test_support::Step;
using vurn::test_support::use_endpoint;
using vurn::test_support::with_length;

const std::string DOCUMENT =
    R"({"regex":{"keywords":["bad"],"preprocess":""}})";
const std::string AUTH = "dXNlcjpzM2NyM3Q=";  // user:s3cr3t

// Standard error of one check, with times shown as "T ms" and the port as
// PORT, and only the hop lines kept.
std::string hop_lines(const std::string& filter, std::uint16_t port) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  c_vurn_keywords_match("bad", filter.c_str(), nullptr);
  testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  std::string kept;
  std::size_t at = 0;
  while (at < err.size()) {
    const std::size_t end = err.find('\n', at);
    const std::string line = err.substr(at, end - at);
    if (line.rfind("vurn-keywords: hop ", 0) == 0) kept += line + "\n";
    at = end == std::string::npos ? err.size() : end + 1;
  }
  // Each run of digits before " ms" becomes T, and the port PORT (no
  // std::regex: GCC 12 warns inside it in the sanitizer builds).
  std::string out;
  for (std::size_t k = 0; k < kept.size();) {
    std::size_t digits = k;
    while (digits < kept.size() && kept[digits] >= '0' && kept[digits] <= '9') {
      ++digits;
    }
    if (digits > k && kept.compare(digits, 3, " ms") == 0) {
      out += "T";
      k = digits;
    } else if (digits > k) {
      out.append(kept, k, digits - k);
      k = digits;
    } else {
      out += kept[k++];
    }
  }
  const std::string number = std::to_string(port);
  for (std::size_t found = out.find(number); found != std::string::npos;
       found = out.find(number, found + 4)) {
    out.replace(found, number.size(), "PORT");
  }
  return out;
}

TEST(HopLines, OneLinePerHop) {
  ::setenv("VURN_KEYWORDS_VERBOSE", "1", 1);
  const std::string ok = "HTTP/1.1 200 OK\r\n";
  const std::string packed = vurn::test_support::gzip(DOCUMENT);
  const std::string size = std::to_string(DOCUMENT.size());
  struct Case {
    const char* name;
    std::vector<Step> steps;  // an empty expect: /k?filter=fN, credentials
    std::string lines;
  };
  const std::string hop1 = "vurn-keywords: hop 1 GET http://***@127.0.0.1:PORT";
  const Case cases[] = {
      {"max-age",
       {{"", {with_length(ok + "Cache-Control: max-age=60\r\n", DOCUMENT)}}},
       hop1 +
           "/k?filter=f0: status 200, lifetime 60 s (max-age), no "
           "Content-Encoding, " +
           size + " body bytes, T ms\n"},
      {"no Cache-Control",
       {{"", {with_length(ok, DOCUMENT)}}},
       hop1 +
           "/k?filter=f1: status 200, lifetime 3600 s (default: no "
           "Cache-Control), no Content-Encoding, " +
           size + " body bytes, T ms\n"},
      {"no max-age",
       {{"", {with_length(ok + "Cache-Control: no-cache\r\n", DOCUMENT)}}},
       hop1 +
           "/k?filter=f2: status 200, lifetime 3600 s (default: "
           "Cache-Control has no max-age), no Content-Encoding, " +
           size + " body bytes, T ms\n"},
      {"disregarded",
       {{"",
         {with_length(ok + "Cache-Control: max-age=60, max-stale=x\r\n",
                      DOCUMENT)}}},
       hop1 +
           "/k?filter=f3: status 200, lifetime 3600 s (default: "
           "Cache-Control disregarded, a bad number), no "
           "Content-Encoding, " +
           size + " body bytes, T ms\n"},
      // The body's size is counted after the coding is removed.
      {"gzip",
       {{"",
         {with_length(ok + "Content-Encoding: gzip\r\nCache-Control: "
                           "max-age=5\r\n",
                      packed)}}},
       hop1 +
           "/k?filter=f4: status 200, lifetime 5 s (max-age), "
           "Content-Encoding gzip, " +
           size + " body bytes, T ms\n"},
      // A relative Location keeps the credentials.
      {"relative redirect",
       {{"",
         {"HTTP/1.1 302 Found\r\nLocation: /moved?filter=f5\r\n"
          "Content-Length: 0\r\n\r\n"}},
        {expected_get("/moved?filter=f5", "127.0.0.1:{port}", AUTH),
         {with_length(ok, DOCUMENT)}}},
       hop1 +
           "/k?filter=f5: status 302, T ms, redirect to "
           "http://***@127.0.0.1:PORT/moved?filter=f5 (credentials "
           "kept)\n"
           "vurn-keywords: hop 2 GET http://***@127.0.0.1:PORT/"
           "moved?filter=f5: status 200, lifetime 3600 s (default: no "
           "Cache-Control), no Content-Encoding, " +
           size + " body bytes, T ms\n"},
      // An absolute Location without credentials drops them; the refusal
      // that follows is shown without reading its body.
      {"absolute redirect",
       {{"",
         {"HTTP/1.1 301 Moved\r\nLocation: http://127.0.0.1:{port}/m6\r\n"
          "Content-Length: 0\r\n\r\n"}},
        {expected_get("/m6"),
         {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"}}},
       hop1 + "/k?filter=f6: status 301, T ms, redirect to "
              "http://127.0.0.1:PORT/m6 (credentials dropped: the Location "
              "names none)\n"
              "vurn-keywords: hop 2 GET http://127.0.0.1:PORT/m6: status "
              "403, no Content-Encoding, T ms (body not read)\n"},
  };
  std::vector<Step> script;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    for (Step step : cases[i].steps) {
      if (step.expect.empty()) {
        step.expect = expected_get("/k?filter=f" + std::to_string(i),
                                   "127.0.0.1:{port}", AUTH);
      }
      script.push_back(step);
    }
  }
  ScriptedServer server(script);
  use_endpoint("http://user:s3cr3t@127.0.0.1:" + std::to_string(server.port()) +
               "/k");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string lines = hop_lines("f" + std::to_string(i), server.port());
    EXPECT_EQ(lines, cases[i].lines);
    EXPECT_EQ(lines.find("s3cr3t"), std::string::npos);
  }
  EXPECT_EQ(server.finish(), std::vector<std::string>{});
}

}  // namespace
